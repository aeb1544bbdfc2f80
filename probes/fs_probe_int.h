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

// Console result codes the cases expect.
enum : u32 {
  FS_NOT_FOUND = 0x202,
  FS_EXISTS = 0x402,
  FS_READ_ONLY = 0x6402,
  FS_NOT_AVAILABLE = 0x7D402,
  FS_ROM_BAD_ARG = 0xE402,
  FS_BAD_ARG = 0x2EE202,
  FS_BAD_PATH = 0x2EE602,
  FS_PAST_END = 0x2F5E02,
  FS_WRONG_MODE = 0x307402,
};

}  // namespace probe_fs_detail
