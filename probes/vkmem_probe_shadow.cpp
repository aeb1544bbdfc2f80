// --probe-vkmem, shadow copies of CPU-visible pools: CPU bytes written after a GPU write was
// recorded reach the GPU and survive the write-back, and each replayed submission reads the
// CPU's bytes as they were at its submit. Both run only while pools have shadows.
#include <cstdio>

#include "gfx/vk/mem/shadow/vk_shadow.h"
#include "gfx/vk/replay/vk_backend.h"
#include "probes/vkmem_probe_gpu_int.h"
#include "probes/vkmem_probe_int.h"

namespace vkmem_probe {

namespace {

volatile u8 *at(u64 a) { return (volatile u8 *)(uintptr_t)a; }

// Resolves [a, a+n) and brings its shadow up to date; 0 when it does not resolve.
int sync_range(u64 a, u64 n, VkMemSpan *s) {
  if (!vk_mem_resolve(a, n, s)) return 0;
  vk_mem_shadow_sync(0);
  return 1;
}

}  // namespace

int test_merge(pool_t *pool) {
  const u64 a = pool->mem + 240 * KiB;
  VkMemSpan s;
  for (u64 i = 0; i < 256; i++) at(a)[i] = 0x01;
  if (!sync_range(a, 256, &s)) {
    fail("the GPU read 0, not the CPU's 7 written after recording");
    return 1;
  }
  vk_mem_gpu_pending(a, 256);
  at(a)[64] = 7;
  sync_range(a, 256, &s);
  {
    Staging st = staging_make(256);
    StagingScope scope{st};
    copy_wait(s.buffer, s.offset, st.buf, 0, 256);
    staging_invalidate(st);
    if (st.map[64] != 7) {
      fail("the GPU read %u, not the CPU's 7 written after recording", st.map[64]);
      return 1;
    }
    st.map[0] = st.map[1] = st.map[2] = st.map[3] = 9;
    staging_flush(st);
    copy_wait(st.buf, 0, s.buffer, s.offset + 16, 4);
  }
  at(a)[128] = 5;
  vk_gpu_written(a, 256);
  if (at(a)[16] != 9 || at(a)[19] != 9) {
    fail("the GPU's bytes did not come back (%u)", at(a)[16]);
    return 1;
  }
  if (at(a)[64] != 7 || at(a)[128] != 5) {
    fail("the write-back reverted the CPU's bytes (%u, %u)", at(a)[64], at(a)[128]);
    return 1;
  }
  printf("probe-vkmem: shadow merge: CPU bytes of a pending range reach the GPU and survive the write-back\n");
  g_gpu_checks += 3;
  return 0;
}

int test_capture(pool_t *pool) {
  const u64 a = pool->mem + 248 * KiB;
  // A build without submit capture knows no pool state at all: the case is reported, not run.
  if (vk_mem_shadow_state(a) == 0) {
    printf("probe-vkmem: submit captures: not run yet (no submit capture)\n");
    return 0;
  }
  VkMemSpan s;
  vk_mem_shadow_capture(100);
  __atomic_store_n(&vk_replay_submit, 100, __ATOMIC_RELEASE);
  sync_range(a, 16, &s);
  u32 res[3] = {0, 0, 0};
  Staging st = staging_make(16);
  StagingScope scope{st};
  for (u32 k = 1; k <= 3; k++) {
    at(a)[0] = (u8)k;
    vk_mem_shadow_capture(100 + k);  // the game's submit 100 + k
    at(a)[0] = (u8)(10 + k);
    __atomic_store_n(&vk_replay_submit, 100 + k, __ATOMIC_RELEASE);  // the replay reaches it
    if (!sync_range(a, 16, &s)) break;
    copy_wait(s.buffer, s.offset, st.buf, 0, 16);
    staging_invalidate(st);
    res[k - 1] = st.map[0];
  }
  // All three results decide: each replay must read the byte of its own submit, the first too.
  if (res[0] != 1 || res[1] != 2 || res[2] != 3) {
    fail("replays read %u %u %u, not the bytes of their submits (1 2 3)", res[0], res[1], res[2]);
    return 1;
  }
  printf("probe-vkmem: submit captures: each replay reads the CPU's bytes as at its submit (%u %u %u)\n", res[0],
         res[1], res[2]);
  g_gpu_checks += 1;
  return 0;
}

}  // namespace vkmem_probe
