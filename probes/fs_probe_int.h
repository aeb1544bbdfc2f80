// --probe-fs: what its two halves share (the read-only game data and the writable storages).
#pragma once

#include <cstdarg>

#include "cpu/cpu.h"

namespace probe_fs_detail {

// One check: counts it, and a failure line when it did not hold.
void check(bool ok, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
// Calls one of the 34 file-system overrides by its mangled name with x0..x5; returns x0.
u64 fs_call(const char *symbol, u64 a0 = 0, u64 a1 = 0, u64 a2 = 0, u64 a3 = 0, u64 a4 = 0, u64 a5 = 0);
// The writable storages: save data with transactions and crashes, temporary and cache storage.
void probe_storage(void);
// How many checks and failures so far.
int checks_made(void);
int checks_failed(void);

// Console result codes the cases expect (the file-system module's own are in sdk/fs/fs_int.h).
enum : u32 {
  FS_ROM_BAD_ARG = 0xE402,
};

}  // namespace probe_fs_detail
