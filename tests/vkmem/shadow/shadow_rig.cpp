/*
 * Runs a test body in a child process against a real device and guest heap, and gives it helpers
 * to drive shadow syncs by hand. The parent gets back only the child's exit code and output, so
 * failures inside the child travel as a non-zero exit. The pending-write helpers and the counter
 * snapshot work on the shadow code's own globals and take its locks themselves, so call them with
 * those locks free.
 */
#include "tests/vkmem/shadow/shadow_rig.h"

#include <unistd.h>
#include <vk_mem_alloc.h>

#include <cstdlib>
#include <cstring>

#include "core/memory/memory.h"
#include "core/memory/memory_int.h"
#include "gfx/vk/device/vk_hooks.h"
#include "gfx/vk/mem/pool/vk_pool.h"
#include "gfx/vk/mem/upload/vk_upload.h"
#include "gfx/vk/mem/vk_mem.h"
#include "gfx/vk/rec/vk_rec.h"
#include "platform/plat_vm.h"
#include "tests/support/child.h"

namespace shd {

const WatchCase kWatches[2] = {{"Trap", PLAT_WATCH_TRAP}, {"Kernel", PLAT_WATCH_KERNEL}};

namespace {
// Static storage, because the captureless hook lambda in shadow_child cannot capture a local.
std::atomic<u64> rec_fence;
}

std::string shadow_child(int watch, const std::vector<Setting> &settings,
                         const std::function<void(VkCtx *c, u64 heap)> &body, bool *skipped) {
  // Asked in the parent, before any child exists; the reason takes the place of the child's
  // output.
  if (watch) {
    if (const char *why = plat_mem_watch_unavailable(watch)) {
      if (skipped) *skipped = true;
      return why;
    }
  }
  ChildResult r = run_in_child([&] {
    if (watch && !plat_mem_watch_force(watch)) ADD_FAILURE() << "watch back end " << watch;
    mem_reserve_layout(0x7000000000ull, 0x7001000000ull);
    u64 heap = 0;
    if (mem_set_heap_size(16ull << 20, &heap) != 0 || !heap) ADD_FAILURE() << "no guest heap";
    // The "vk shadow" thread would sync touched pools behind a test's back; the tests of the
    // early list turn it on themselves.
    setenv("KZV_SHADOW_EARLY", "0", 1);
    // Applied after the default above, so a test can set KZV_SHADOW_EARLY back to "1".
    for (const Setting &s : settings) {
      if (s.second) setenv(s.first, s.second, 1);
      else unsetenv(s.first);
    }
    setenv("KZV_VK_VALIDATION", "1", 1);
    vk_hooks_reset();
    vk_mem_install();  // the memory code reads its settings when the device comes up
    vk_hooks.exec_recording_fence = []() -> u64 { return rec_fence.load(); };
    if (vk_init() != 1) {
      ADD_FAILURE() << "no device";
    } else if (heap) {
      // A failed ASSERT returns from body only, so the teardown below still runs.
      body(vk_ctx(), heap);
      pend_clear();
      vk_mem_shutdown();
      // Read after the memory shutdown, so errors raised by that teardown count too.
      EXPECT_EQ(vk_ctx()->validation_errors.load(), 0);
      vk_shutdown();
    }
    // _exit does not flush stdio, and tests search this output.
    fflush(stdout);
    fflush(stderr);
    _exit(::testing::Test::HasFailure() ? 1 : 0);
  });
  EXPECT_EQ(r.exit_code, 0) << r.output;
  return r.output;
}

PoolRec *backed(VkCtx *c, u64 addr, u64 size) {
  PoolRec *r = bkt::cpu_rec(addr, size);
  mem_thaw(addr, size);
  EXPECT_EQ(import_pool(c, r, addr, size), 1);
  return r;
}

void retire(VkCtx *c, PoolRec *r) {
  // An imported pool has no smap, hence no shadow to forget.
  if (r->smap) shadow_forget(r);
  destroy_rec(c, r);
}

void recording(u64 fence) { rec_fence.store(fence); }

void touch_sync(PoolRec *r, u64 fence) {
  shadow_touch(r);
  vk_mem_shadow_sync(fence);
}

ShadowStats stats(void) {
  plat_mutex_lock(&shadow_lock);
  ShadowStats s = shs;
  plat_mutex_unlock(&shadow_lock);
  return s;
}

int listed(void) {
  plat_mutex_lock(&touch_lock);
  const int n = nstouch + nslate;
  plat_mutex_unlock(&touch_lock);
  return n;
}

// The list takes over e.mbase and e.base: pend_clear releases them with free, so they must be heap
// blocks or null.
void pend(const SRange &e) {
  plat_mutex_lock(&shadow_lock);
  vk_mem_grow_t(&spend, &cspend, nspend + 1);
  spend[nspend++] = e;
  plat_mutex_unlock(&shadow_lock);
}

void pend_clear(void) {
  plat_mutex_lock(&shadow_lock);
  for (int i = 0; i < nspend; i++) {
    free(spend[i].mbase);
    free(spend[i].base);
  }
  nspend = 0;
  plat_mutex_unlock(&shadow_lock);
}

std::vector<u8> shadow_bytes(const PoolRec *r, u64 a, u64 n) {
  std::vector<u8> out(n);
  // Offsets count from import_lo, not the pool's start: with import_lo at heap+0x30000, address
  // heap+0x30234 is at 0x234.
  memcpy(out.data(), r->smap + (a - r->import_lo), n);
  return out;
}

std::vector<u8> gpu_read(VkCtx *c, const PoolRec *r, u64 a, u64 n) {
  VkBuffer sb;
  VmaAllocation sa;
  void *map = vk_staging(n, &sb, &sa);
  // Zeroed first, so bytes the copy fails to deliver read as 0 rather than leftovers.
  memset(map, 0, n);
  vmaFlushAllocation(c->vma, sa, 0, VK_WHOLE_SIZE);
  VkCommandBuffer cb = vk_upload_begin();
  VkBufferCopy region{a - r->import_lo, 0, n};
  rc_vkCmdCopyBuffer(cb, r->buf, sb, 1, &region);
  rc_memory_barrier(cb, VK_PIPELINE_STAGE_2_ALL_TRANSFER_BIT, VK_ACCESS_2_TRANSFER_WRITE_BIT,
                    VK_PIPELINE_STAGE_2_HOST_BIT, VK_ACCESS_2_HOST_READ_BIT);
  vk_upload_end();
  vk_upload_flush(1);
  vmaInvalidateAllocation(c->vma, sa, 0, VK_WHOLE_SIZE);
  std::vector<u8> out(n);
  memcpy(out.data(), map, n);
  vmaDestroyBuffer(c->vma, sb, sa);
  return out;
}

void fill(u64 a, u64 n, u8 v) {
  mem_commit_range(a, n);
  // Volatile keeps every byte a real store, even when the value is unchanged.
  for (u64 i = 0; i < n; i++) reinterpret_cast<volatile u8 *>(a)[i] = v;
}

}  // namespace shd
