/*
 * Drives the pending-write code over real guest memory in a child process, with host buffers as
 * the pools' shadows. A test body indexes a pool, notes writes under chosen timeline values, may
 * cross a part boundary, and reads guest memory back after a completion. Helpers that touch the
 * pending lists take shadow_lock before touch_lock, so their caller must hold neither.
 */
#include "tests/vkmem/wback/wback_rig.h"

#include <unistd.h>

#include <cstring>

#include "core/memory/memory.h"
#include "core/memory/memory_int.h"
#include "gfx/vk/device/vk_hooks.h"
#include "gfx/vk/mem/mode/vk_mode.h"
#include "gfx/vk/mem/shadow/shadow_int.h"
#include "tests/support/child.h"

namespace wbt {

std::atomic<u64> recording;

std::string in_child(const std::function<void(u64 heap)> &body) {
  ChildResult r = run_in_child([&] {
    mem_reserve_layout(0x7000000000ull, 0x7001000000ull);
    u64 heap = 0;
    if (mem_set_heap_size(4ull << 20, &heap) != 0 || !heap) {
      ADD_FAILURE() << "no guest heap";
    } else {
      mem_commit_range(heap, 4ull << 20);
      vk_hooks_reset();
      vk_hooks.exec_recording_fence = []() -> u64 { return recording.load(); };
      shadow_on = 1;
      body(heap);
    }
    // _exit skips the stdio flush, and callers search the returned output for log lines.
    fflush(stdout);
    fflush(stderr);
    _exit(::testing::Test::HasFailure() ? 1 : 0);
  });
  EXPECT_EQ(r.exit_code, 0) << r.output;
  return r.output;
}

PoolRec *shadowed(u64 lo, u64 size, u8 *shadow) {
  auto *r = static_cast<PoolRec *>(calloc(1, sizeof(PoolRec)));
  r->kind = POOL_IMPORT;
  r->lo = r->import_lo = lo;
  r->size = size;
  r->import_hi = lo + size;
  r->smap = shadow;
  pidx_ent e{};
  e.lo = e.base = lo;
  e.hi = lo + size;
  e.buf = r;
  e.key = r;
  plat_mutex_lock(&vk_pool_lock);
  const int ok = pidx_insert(&vk_pool_index, e);
  plat_mutex_unlock(&vk_pool_lock);
  EXPECT_EQ(ok, 1);
  return r;
}

void unindex(PoolRec *r) {
  plat_mutex_lock(&vk_pool_lock);
  EXPECT_EQ(pidx_remove(&vk_pool_index, r), 1);
  plat_mutex_unlock(&vk_pool_lock);
}

void note(u64 lo, u64 size, u64 fence) {
  recording = fence;
  vk_mem_gpu_pending(lo, size);
  recording = 0;
}

void part_boundary() {
  plat_mutex_lock(&shadow_lock);
  sdone_drain();
  plat_mutex_lock(&touch_lock);
  spend_take_locked();
  // fetch_add returns the old count, the part of the writes just taken: from 3 it yields 3 and
  // leaves 4, and only untried merge entries of part 3 get bases below.
  const u64 part = s_part.fetch_add(1);
  plat_mutex_unlock(&touch_lock);
  for (int i = 0; i < nspend; i++)
    if (spend[i].part == part && spend[i].merge && !spend[i].btried) take_base(i);
  plat_mutex_unlock(&shadow_lock);
}

std::vector<u64> pending_fences() {
  std::vector<u64> out;
  // Both locks stay held across the two loops, so no entry moves between the lists and is missed
  // or listed twice.
  plat_mutex_lock(&shadow_lock);
  plat_mutex_lock(&touch_lock);
  for (int i = 0; i < nspend; i++) out.push_back(spend[i].fence);
  for (int i = 0; i < nsnew; i++) out.push_back(snew[i].fence);
  plat_mutex_unlock(&touch_lock);
  plat_mutex_unlock(&shadow_lock);
  return out;
}

void fill(u64 addr, u64 n, u8 byte) {
  mem_thaw(addr, n);
  memset(reinterpret_cast<void *>(addr), byte, n);
}

std::vector<u8> guest(u64 addr, u64 n) {
  std::vector<u8> out(n);
  // Where read traps are armed, this copy is itself the first touch that brings the bytes in.
  memcpy(out.data(), reinterpret_cast<const void *>(addr), n);
  return out;
}

}  // namespace wbt
