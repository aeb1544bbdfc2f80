/*
 * Gives a test body everything it needs to drive the title's zstd call sites: a title booted with
 * its patch sets decided, zeroed guest memory, and thin callers that look up an export by name and
 * enter it through rt_call.
 */
#include "tests/ovguest/zstd/zstd_world.h"

#include <gtest/gtest.h>

#include "core/boot/ldr.h"
#include "core/memory/memory.h"
#include "core/patch/patch.h"
#include "cpu/hostfn.h"
#include "tests/kernel/kernel_world.h"

ChildResult zstd_title_run(const std::vector<std::string> &env, const ZstdBody &body, int limit_s) {
  // The patch sets decide the detours before the host functions are sealed, as at boot.
  return title_run(body, env, limit_s, [] { rt_patches_init(); });
}

u64 zstd_title_symbol(const char *name) {
  u64 a = ldr_symbol(name);
  EXPECT_NE(a, 0u) << name;
  return a;
}

u8 *zstd_guest_alloc(u64 n) { return static_cast<u8 *>(mem_kernel_alloc(n, 64)); }

u64 zstd_call_multi(Cpu *c, u64 dst, u64 cap, u64 src, u64 size, u64 dict, u64 dict_size, u64 ddict) {
  // Looked up on the first call, when the title is already loaded, and kept for the rest of the
  // process.
  static const u64 fn = zstd_title_symbol("kzt_zstd_call_multi");
  return rt_call(c, fn, 8, 0x1230, dst, cap, src, size, dict, dict_size, ddict);
}

i32 zstd_call_stream(Cpu *c, u64 obj, u64 src, u64 size, u64 ddict) {
  static const u64 fn = zstd_title_symbol("kzt_zstd_call_stream");
  // Only the low 32 bits count, read as signed: 0xffffffff comes back as -1.
  return (i32)(u32)rt_call(c, fn, 4, obj, src, size, ddict);
}

u64 zstd_game_calls(int which) {
  static const u64 calls = zstd_title_symbol("kzt_zstd_guest_calls");
  return reinterpret_cast<const u64 *>(calls)[which];
}
