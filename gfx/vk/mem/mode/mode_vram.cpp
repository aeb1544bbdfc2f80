// VRAM in use and its budget (from the driver's budgets when it reports them, else from the
// allocator and the heap sizes), and the vram line.
#include <vk_mem_alloc.h>

#include <atomic>
#include <cstdio>
#include <cstring>

#include "core/base/cfg.h"
#include "core/base/host.h"
#include "gfx/vk/device/vk_device.h"
#include "gfx/vk/device/vk_hooks.h"
#include "gfx/vk/mem/mirror/vk_mirror.h"
#include "gfx/vk/mem/mode/vk_mode.h"
#include "gfx/vk/mem/mode/vk_mode_int.h"
#include "gfx/vk/mem/pool/vk_pool_int.h"
#include "gfx/vk/mem/shadow/vk_shadow.h"
#include "gfx/vk/mem/upload/vk_upload.h"

namespace {

// Adds up VRAM over the device-local heaps, for callers through vk_mem_vram and for the log
// through vram_log. used_source settles once whether usage comes from the driver or from VMA's
// blocks, and used_src keeps that choice until vram_settings_forget. Since the default depends on
// g_discrete, that has to be set before the first vk_mem_vram call on a device that reports
// budgets.
constexpr u32 kHeaps = 16;
constexpr double kMiB = 1048576.0;

enum : int { SRC_DRIVER = 0, SRC_VMA = 1, SRC_AB = 2 };
std::atomic<int> used_src{-1};  // KZV_VRAM_USED; -1 until the first call with budgets

// An unset or unknown word falls back to the GPU class: VMA's blocks on a discrete GPU, the
// driver's figure otherwise.
int used_source(void) {
  int s = used_src.load(std::memory_order_acquire);
  if (s >= 0) return s;
  const char *v = cfg_get("KZV_VRAM_USED");
  if (v && strcmp(v, "driver") == 0) s = SRC_DRIVER;
  else if (v && strcmp(v, "vma") == 0) s = SRC_VMA;
  else if (v && strcmp(v, "ab") == 0) s = SRC_AB;
  else s = g_discrete ? SRC_VMA : SRC_DRIVER;
  int unread = -1;
  // When several threads arrive at once, one exchange succeeds and logs; the others return the
  // winner's value from the load below.
  if (used_src.compare_exchange_strong(unread, s)) {
    static const char *const what[] = {"the driver's heap usage", "VMA's device-local blocks",
                                       "VMA in the B blocks, the driver in the A blocks"};
    rt_log("mem: VRAM in use counted from %s (KZV_VRAM_USED)", what[s]);
  }
  return used_src.load(std::memory_order_acquire);
}

// Capped at 16 so that heap indexes stay inside the budget arrays.
u32 heap_count(const VkCtx *c) { return c->mem_props.memoryHeapCount < kHeaps ? c->mem_props.memoryHeapCount : kHeaps; }

int local(const VkCtx *c, u32 i) { return (c->mem_props.memoryHeaps[i].flags & VK_MEMORY_HEAP_DEVICE_LOCAL_BIT) != 0; }

}  // namespace

int vk_mem_vram(u64 *used, u64 *budget, int *exact) {
  *used = *budget = 0;
  *exact = 0;
  VkCtx *c = vk_ctx();
  if (!c || !c->vma) return 0;
  VmaBudget vb[VK_MAX_MEMORY_HEAPS] = {};
  vmaGetHeapBudgets(c->vma, vb);
  const u32 nh = heap_count(c);
  if (c->has_memory_budget) {
    int src = used_source();
    VkPhysicalDeviceMemoryBudgetPropertiesEXT bp{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MEMORY_BUDGET_PROPERTIES_EXT};
    VkPhysicalDeviceMemoryProperties2 mp2{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MEMORY_PROPERTIES_2};
    // The driver fills bp through this chain; without it the heap budgets would stay zero.
    mp2.pNext = &bp;
    vkGetPhysicalDeviceMemoryProperties2(c->phys, &mp2);
    // In the A/B setting rt_ab() is asked on each call, so the source of usage can switch between
    // calls while the budget remains the driver's.
    int from_vma = src == SRC_VMA || (src == SRC_AB && rt_ab());
    for (u32 i = 0; i < nh; i++) {
      if (!local(c, i)) continue;
      *budget += bp.heapBudget[i];
      *used += from_vma ? vb[i].statistics.blockBytes : bp.heapUsage[i];
    }
    *exact = 1;
  } else {
    // Without driver budgets the whole heap size counts as budget, 8 GiB for an 8 GiB heap, and
    // usage covers this allocator's blocks only, so exact stays 0.
    for (u32 i = 0; i < nh; i++) {
      if (!local(c, i)) continue;
      *used += vb[i].statistics.blockBytes;
      *budget += c->mem_props.memoryHeaps[i].size;
    }
  }
  return *budget != 0;
}

void vram_log(u64 frame) {
  u64 blocks = 0, allocs = 0, block_bytes = 0, alloc_bytes = 0;
  char heaps[160];
  size_t len = 0;
  // Keeps the text valid for the log line when there is no device.
  heaps[0] = 0;
  VkCtx *c = vk_ctx();
  if (c && c->vma) {
    VmaBudget vb[VK_MAX_MEMORY_HEAPS] = {};
    vmaGetHeapBudgets(c->vma, vb);
    const u32 nh = heap_count(c);
    for (u32 i = 0; i < nh; i++) {
      const VmaStatistics &s = vb[i].statistics;
      // The totals take device-local heaps only, while the per-heap text below also lists the
      // others.
      if (local(c, i)) {
        blocks += s.blockCount;
        allocs += s.allocationCount;
        block_bytes += s.blockBytes;
        alloc_bytes += s.allocationBytes;
      }
      // Ends the text but not the totals, hence continue and not break. Below 120 at least 41
      // bytes are left; entries of 20 characters, such as " heap0 1024/8192 MiB", stop after six.
      if (len >= 120) continue;
      int w = snprintf(heaps + len, sizeof heaps - len, " heap%u %.0f/%.0f MiB", i, (double)s.blockBytes / kMiB,
                       (double)vb[i].usage / kMiB);
      // snprintf returns the length it wanted, so a cut entry advances only to the terminator: at
      // len 110, a wanted 60 adds 49 and gives 159.
      if (w > 0) len += (size_t)w < sizeof heaps - len ? (size_t)w : sizeof heaps - len - 1;
    }
  }
  VkTexCensus t{};
  vk_hooks.texture_census(&t);
  i64 mirrors = 0, mirror_bytes = 0, shadows = 0, shadow_bytes = 0;
  mirror_live(&mirrors, &mirror_bytes);
  shadow_live(&shadows, &shadow_bytes);
  PoolBackingCounts pb{};
  pool_backing_counts(&pb);
  rt_log("mem: vram frame %llu: vma %llu blocks %.0f MiB, %llu allocations %.0f MiB; textures live %llu (own memory "
         "%llu, %.0f MiB), released %llu (own memory %llu, %.0f MiB); mirrors %lld %.0f MiB; releases pending %d; "
         "vma/driver usage%s; placed pools %lld %.0f MiB, shadow %lld %.0f MiB, physical chunks %lld %.0f MiB (%lld "
         "failed); own texture memory: ASTC decoded %llu %.0f MiB (RGBA8 %.0f), targets %llu %.0f MiB, images over "
         "64 MiB %.0f MiB",
         (unsigned long long)frame, (unsigned long long)blocks, (double)block_bytes / kMiB, (unsigned long long)allocs,
         (double)alloc_bytes / kMiB, (unsigned long long)t.live, (unsigned long long)t.own_live,
         (double)t.bytes_live / kMiB, (unsigned long long)t.released, (unsigned long long)t.own_released,
         (double)t.bytes_released / kMiB, (long long)mirrors, (double)mirror_bytes / kMiB, dead_pending(), heaps,
         (long long)pb.placed_n, (double)pb.placed_bytes / kMiB, (long long)shadows, (double)shadow_bytes / kMiB,
         (long long)pb.phys_backed_n, (double)pb.phys_backed_bytes / kMiB, (long long)pb.phys_failed_n,
         (unsigned long long)t.astc_n, (double)t.astc_bytes / kMiB, (double)t.astc_rgba_bytes / kMiB,
         (unsigned long long)t.target_n, (double)t.target_bytes / kMiB, (double)t.big_bytes / kMiB);
}

// The line shows frame 0, as no frame count is at hand here.
void vram_log_now(void) { vram_log(0); }

// The next vk_mem_vram call that needs the source reads the setting again and logs it again.
void vram_settings_forget(void) {
  used_src.store(-1, std::memory_order_release);
  census_settings_forget();
}
