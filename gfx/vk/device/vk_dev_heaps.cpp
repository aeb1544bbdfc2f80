// How much of each memory heap the allocator may use: a share of the user's cap, a cap that
// leaves RAM to the system on integrated GPUs, or the budget less a margin on discrete ones.
#include <cstdio>
#include <cstdlib>

#include "core/base/cfg.h"
#include "core/base/host.h"
#include "gfx/vk/device/vk_caps.h"
#include "gfx/vk/device/vk_device_int.h"

namespace {

// Fills one byte limit per memory heap and returns whether any limit should apply, with
// VK_WHOLE_SIZE standing for no limit. An explicit KZV_GPU_MEM_LIMIT is considered first, then the
// integrated default, and both go through apply_cap; only a discrete GPU with budget data reaches
// the margin rule. Settings are in MiB, heap sizes and limits in bytes.
constexpr u64 kMiB = 1ull << 20;
constexpr u64 kGiB = 1ull << 30;

// The cap in MiB spread over the counted heaps in proportion to their size.
void apply_cap(const VkHeapView *heaps, u32 n, VkPhysicalDeviceType type, long long cap_mib, VkDeviceSize *limits) {
  const bool discrete = type == VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU;
  // On a discrete GPU, system memory and small device-local heaps neither use up the cap nor are
  // reduced by it.
  auto counted = [&](u32 i) { return !discrete || (heaps[i].device_local && heaps[i].size >= kGiB); };
  u64 total = 0;
  for (u32 i = 0; i < n; i++)
    if (counted(i)) total += heaps[i].size;
  const u64 cap = (u64)cap_mib * kMiB;
  for (u32 i = 0; i < n; i++) {
    u64 lim = heaps[i].size;
    // A cap of 8192 MiB over heaps of 12 and 4 GiB gives 6144 and 2048 MiB. The product is taken
    // in double because it would overflow 64 bits.
    if (counted(i) && total > cap) lim = (u64)((double)cap * (double)heaps[i].size / (double)total);
    char key[40];
    snprintf(key, sizeof key, "KZV_GPU_MEM_LIMIT_HEAP%u", i);
    const char *v = cfg_get(key);
    long long own = v ? atoll(v) : 0;
    // A positive per-heap setting replaces the share, even for a heap that is not counted.
    if (own > 0) lim = (u64)own * kMiB;
    limits[i] = lim;
    rt_log("vk: heap %u limited to %llu MiB (KZV_GPU_MEM_LIMIT)", i, (unsigned long long)(lim / kMiB));
  }
}

}  // namespace

int vk_heap_limits(const VkHeapView *heaps, u32 n, VkPhysicalDeviceType type, int has_budget, u64 ram_mib,
                   u64 carveout_mib, VkDeviceSize *limits) {
  for (u32 i = 0; i < n; i++) limits[i] = VK_WHOLE_SIZE;
  const char *set = cfg_get("KZV_GPU_MEM_LIMIT");
  if (set) {
    long long cap = atoll(set);
    // Zero lifts the limits, including the integrated default below.
    if (cap <= 0) return 0;
    apply_cap(heaps, n, type, cap, limits);
    return 1;
  }
  if (type == VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU) {
    u64 cap = vk_default_mem_limit_mib(ram_mib, carveout_mib);
    rt_log("vk: integrated GPU, %llu MiB carved out of RAM by the firmware: memory cap %llu MiB",
           (unsigned long long)carveout_mib, (unsigned long long)cap);
    apply_cap(heaps, n, type, (long long)cap, limits);
    return 1;
  }
  if (type != VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU || !has_budget) return 0;
  const char *m = cfg_get("KZV_VRAM_MARGIN");
  long long margin_mib = m ? atoll(m) : 300;
  const u64 margin = (u64)(margin_mib > 0 ? margin_mib : 0) * kMiB;
  int lowered = 0;
  for (u32 i = 0; i < n; i++) {
    if (!heaps[i].device_local || heaps[i].size < kGiB) continue;
    u64 lim = heaps[i].size;
    // The first test keeps the unsigned subtraction from wrapping. With 8192 MiB, a budget of 7900
    // and a margin of 300, the limit is 7600; a budget of 8600 leaves the heap unlimited.
    if (heaps[i].budget > margin && heaps[i].budget - margin < heaps[i].size) {
      lim = heaps[i].budget - margin;
      limits[i] = lim;
      lowered = 1;
    }
    rt_log("vk: heap %u limited to %llu MiB: budget %llu MiB less KZV_VRAM_MARGIN (KZV_GPU_MEM_LIMIT=0 lifts it)", i,
           (unsigned long long)(lim / kMiB), (unsigned long long)(heaps[i].budget / kMiB));
  }
  if (!lowered)
    for (u32 i = 0; i < n; i++) limits[i] = VK_WHOLE_SIZE;
  return lowered;
}
