// Room for a new image or for the memory code: idle mirrored textures (their content can be
// uploaded again from guest memory) are destroyed when the device is full, and the memory code's
// trims take released textures first.
#include "core/base/host.h"
#include "gfx/vk/device/vk_device.h"
#include "gfx/vk/mem/upload/vk_upload.h"
#include "gfx/vk/tex/evict/evict_int.h"
#include "gfx/vk/tex/evict/vk_tex_evict.h"

namespace {

constexpr int kRound = 64;   // entries looked at per round
constexpr u32 kIdle = 64;    // submit epochs without use before an entry counts as idle
constexpr int kRounds = 4;   // rounds of an image creation

u64 n_evicted GUARDED_BY(tex_lock);
u64 evicted_bytes GUARDED_BY(tex_lock);

bool idle_mirrored(const Tex *e, u32 epoch) {
  return e->alloc && !e->released && plain_mirrored(e) && epoch - e->seen > kIdle;
}

}  // namespace

int evict_round(u64 want, u64 *freed) {
  Tex *pick[kRound];
  int n = 0;
  u64 picked = 0;
  const u32 epoch = tex_submit_epoch.load(std::memory_order_relaxed);
  const qgx_hmap &m = tex_reg.by_key;
  for (u32 i = 0; i < m.cap && n < kRound && picked < want; i++) {
    auto *e = static_cast<Tex *>(m.vals[i]);
    if (!e || !idle_mirrored(e, epoch)) continue;
    pick[n++] = e;
    picked += own_bytes(e);
  }
  *freed = 0;
  for (int i = 0; i < n; i++) {
    const u64 bytes = own_bytes(pick[i]);
    destroy_idle(pick[i]);
    *freed += bytes;
    evicted_bytes += bytes;
    n_evicted++;
    if ((n_evicted & (n_evicted - 1)) == 0)
      rt_log("vk: %llu idle mirrored textures evicted for room (%.0f MiB)", (unsigned long long)n_evicted,
             (double)evicted_bytes / (1 << 20));
  }
  return n;
}

VkResult evict_idle(VkCtx *c, const VkImageCreateInfo *ci, const VmaAllocationCreateInfo *ai, VkImage *img,
                    VmaAllocation *alloc) {
  VkResult r = VK_ERROR_OUT_OF_DEVICE_MEMORY;
  for (int round = 0; round < kRounds && r == VK_ERROR_OUT_OF_DEVICE_MEMORY; round++) {
    u64 freed = 0;
    if (!evict_round(~0ull, &freed)) break;
    vk_mem_collect();
    r = vma_image(c, ci, ai, img, alloc);
  }
  return r;
}

int vk_texture_trim(u64 bytes) {
  if (!vk_ctx()) return 0;
  // The memory code may hold its own locks here: a busy registry yields nothing rather than wait.
  if (!tex_lock_try()) return 0;
  const int had = rel_head && bytes;
  int any = 0;
  u64 freed = 0;
  while (rel_head && freed < bytes) {
    freed += rel_head->rel_bytes;
    destroy_idle(rel_head);
    any = 1;
  }
  while (freed < bytes) {
    u64 f = 0;
    if (!evict_round(bytes - freed, &f)) break;
    freed += f;
    any = 1;
  }
  tex_lock_leave();
  return had || any;
}

EvictCounts evict_test_counts(void) {
  EvictCounts k{};
  tex_lock_enter();
  k.n_evicted = n_evicted;
  k.evicted_bytes = evicted_bytes;
  sweep_counts(&k.overwritten_n, &k.overwritten_bytes);
  tex_lock_leave();
  return k;
}

void evict_test_reset(void) {
  tex_lock_enter();
  n_evicted = evicted_bytes = 0;
  sweep_test_reset();
  released_cap_forget();
  tex_lock_leave();
}
