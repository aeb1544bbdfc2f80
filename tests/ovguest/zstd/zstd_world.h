// The test title booted as far as the patch page, in a child process per run: settings from the
// environment given, the title loaded and linked, the patch sets decided, the host functions
// sealed with the patch page bound. The body runs on the guest main thread and reaches the host
// zstd decoders through the title's detoured call sites, as the game does.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "cpu/cpu.h"
#include "platform/plat_types.h"
#include "tests/support/child.h"

typedef std::function<void(Cpu *)> ZstdBody;

// Runs body as above; the child exits 1 when a check failed, 0 otherwise, and is stopped after
// limit_s seconds. env entries are "NAME=value".
ChildResult zstd_title_run(const std::vector<std::string> &env, const ZstdBody &body, int limit_s = 120);

// The guest address of a function or object the title exports (kzt_...); a failed check when
// there is none.
u64 zstd_title_symbol(const char *name);
// A zeroed block of guest memory (the kernel region), 64-byte aligned.
u8 *zstd_guest_alloc(u64 n);

// Calls through the title's detoured call sites.
u64 zstd_call_multi(Cpu *c, u64 dst, u64 cap, u64 src, u64 size, u64 dict, u64 dict_size, u64 ddict);
i32 zstd_call_stream(Cpu *c, u64 obj, u64 src, u64 size, u64 ddict);
// Calls of the game's own decoders so far: 0 multi-frame, 1 stream.
u64 zstd_game_calls(int which);
