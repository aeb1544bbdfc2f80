// The "vk headroom" thread: when another thread made the allocator open a new device-memory
// block of a memory type, the next block of that type is made ahead of time here, so the game's
// thread does not pay for it. Each type keeps one anchor allocation of half a block that holds
// the spare block alive; it is dropped when the heap's budget runs short.
#include <vk_mem_alloc.h>

#include <atomic>
#include <cstring>

#include "core/base/cfg.h"
#include "core/base/host.h"
#include "gfx/vk/device/vk_device.h"
#include "gfx/vk/mem/mode/vk_mode.h"
#include "gfx/vk/mem/mode/vk_mode_int.h"
#include "platform/plat_sys.h"
#include "platform/plat_thread.h"

namespace {

// Makes spare device-memory blocks in the background. on_allocate, called by VMA on whichever
// thread allocates, sets the memory type's bit in hr_types and signals hr_ev; headroom_main
// collects the bits and runs type_pass for each type seen so far, under hr_lock, which also guards
// the anchors and the stop flag. vk_headroom_callbacks has to come first, as it sets hr_on and
// initialises the event, then vk_headroom_start; vk_headroom_stop joins the thread.
constexpr u32 kTypes = 64;
constexpr u64 kBigAlloc = 32ull << 20;
constexpr u64 kPassNs = 500ull * 1000 * 1000;

// hr_on gates the callback and may be set before a thread exists; hr_started means there is a
// thread to join.
std::atomic<int> hr_on, hr_started;
std::atomic<u32> hr_tid;
// hr_types is a bit mask, one bit per memory type; hr_made counts blocks opened by the headroom
// thread itself.
std::atomic<i64> hr_types, hr_made, hr_other, hr_logged;
PlatEvent hr_ev;
PlatThread *hr_thread;  // set and cleared by start and stop, which the device serialises

PlatMutex hr_lock;
int hr_stop GUARDED_BY(hr_lock);
VmaAllocation hr_anchor[kTypes] GUARDED_BY(hr_lock);

// Takes no hr_lock: type_pass holds it while calling the allocator, which calls back here on the
// same thread.
void VKAPI_PTR on_allocate(VmaAllocator, uint32_t type, VkDeviceMemory, VkDeviceSize size, void *) {
  if (type >= kTypes || !hr_on.load(std::memory_order_relaxed)) return;
  // The headroom thread's own blocks are only counted; flagging them would make each block ahead
  // wake the thread for another.
  if (plat_thread_id() == hr_tid.load(std::memory_order_relaxed)) {
    hr_made.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  if (size >= kBigAlloc) hr_other.fetch_add(1, std::memory_order_relaxed);
  // The bit goes in before the event is set, so the woken thread finds it; type 7 sets 1 << 7 =
  // 128.
  hr_types.fetch_or((i64)(1ull << type), std::memory_order_acq_rel);
  plat_event_set(&hr_ev);
}

const VmaDeviceMemoryCallbacks kCallbacks = {on_allocate, nullptr, nullptr};

// With a null allocator the handles are only forgotten, not freed.
void free_anchors(VmaAllocator vma) REQUIRES(hr_lock) {
  for (u32 i = 0; i < kTypes; i++) {
    if (hr_anchor[i] && vma) vmaFreeMemory(vma, hr_anchor[i]);
    hr_anchor[i] = nullptr;
  }
}

int type_pass(VmaAllocator vma, u32 i) REQUIRES(hr_lock) {
  const VkPhysicalDeviceMemoryProperties *mp = nullptr;
  vmaGetMemoryProperties(vma, &mp);
  if (i >= mp->memoryTypeCount || i >= kTypes) return HR_NONE;
  const u32 heap = mp->memoryTypes[i].heapIndex;
  const u64 block = headroom_block(mp->memoryHeaps[heap].size);
  VmaBudget budgets[VK_MAX_MEMORY_HEAPS] = {};
  vmaGetHeapBudgets(vma, budgets);
  if (!headroom_room(block, budgets[heap].usage, budgets[heap].budget)) {
    if (!hr_anchor[i]) return HR_NONE;
    vmaFreeMemory(vma, hr_anchor[i]);
    hr_anchor[i] = nullptr;
    return HR_DROPPED;
  }
  // Only the headroom thread raises hr_made, so a change across the allocation below means that
  // this very call opened a block.
  const i64 made = hr_made.load(std::memory_order_relaxed);
  VkMemoryRequirements req{};
  req.size = block / 2;
  req.alignment = 256;
  req.memoryTypeBits = 1u << i;
  VmaAllocationCreateInfo ci{};
  VmaAllocation a = nullptr;
  if (vmaAllocateMemory(vma, &req, &ci, &a, nullptr) != VK_SUCCESS) return HR_NONE;
  const i64 now = hr_made.load(std::memory_order_relaxed);
  // No new block: an existing one had half a block free, so the probe is returned and an older
  // anchor stays.
  if (now == made) {
    vmaFreeMemory(vma, a);
    return HR_FITTED;
  }
  // The old anchor goes only after the new one exists; freed earlier, its room could satisfy the
  // request and no block would be opened.
  if (hr_anchor[i]) vmaFreeMemory(vma, hr_anchor[i]);
  hr_anchor[i] = a;
  if (hr_logged.fetch_add(1, std::memory_order_relaxed) < 32)
    rt_log("vk: headroom: a %.0f MiB block of memory type %u allocated ahead (%lld so far; %lld allocations of 32 MiB "
           "or more on other threads)",
           (double)block / 1048576.0, i, (long long)now, (long long)hr_other.load(std::memory_order_relaxed));
  return HR_ANCHOR;
}

void headroom_main(void *) {
  hr_tid.store(plat_thread_id(), std::memory_order_relaxed);
  plat_thread_priority(PLAT_PRIO_BELOW_NORMAL);
  u64 watch = 0;
  plat_event_wait(&hr_ev);
  for (;;) {
    // Taking and clearing the mask in one step keeps a type flagged during the pass for the next
    // round.
    const u64 t = (u64)hr_types.exchange(0, std::memory_order_acq_rel);
    plat_mutex_lock(&hr_lock);
    // Both breaks leave with hr_lock held, which free_anchors after the loop requires.
    if (hr_stop) break;
    // Types are never removed from watch, so each is checked again on later rounds even without
    // new allocations.
    watch |= t;
    VkCtx *c = vk_ctx();
    if (c && c->vma) {
      const u32 n = c->mem_props.memoryTypeCount < kTypes ? c->mem_props.memoryTypeCount : kTypes;
      for (u32 i = 0; i < n; i++)
        if (watch & (1ull << i)) type_pass(c->vma, i);
    }
    if (hr_stop) break;
    plat_mutex_unlock(&hr_lock);
    // Once a type is watched the wait ends after 500 ms at the latest, which lets an anchor go
    // when the budget shrinks while nothing is allocated.
    if (!watch)
      plat_event_wait(&hr_ev);
    else
      (void)plat_event_wait_ns(&hr_ev, kPassNs);
  }
  VkCtx *c = vk_ctx();
  free_anchors(c ? c->vma : nullptr);
  plat_mutex_unlock(&hr_lock);
}

}  // namespace

// A heap of exactly 1 GiB still takes the eighth, 128 MiB.
u64 headroom_block(u64 heap_size) { return heap_size > (1ull << 30) ? 256ull << 20 : heap_size / 8; }

// With 256 MiB blocks and a budget of 8000 MiB the limit is 6800 MiB, so usage may be at most 6288
// MiB.
int headroom_room(u64 block, u64 usage, u64 budget) { return budget != 0 && 2 * block + usage <= budget / 100 * 85; }

int headroom_type_pass(VmaAllocator vma, u32 i) {
  plat_mutex_lock(&hr_lock);
  int r = type_pass(vma, i);
  plat_mutex_unlock(&hr_lock);
  return r;
}

const VmaDeviceMemoryCallbacks *vk_headroom_callbacks(void) {
  const char *v = cfg_get("KZV_VRAM_HEADROOM");
  // Only the exact text "0" turns headroom off; unset or other text leaves it on.
  const int on = !(v && strcmp(v, "0") == 0);
  hr_on.store(on, std::memory_order_relaxed);
  if (!on) return nullptr;
  // Initialised here and not in vk_headroom_start, because the callback can signal the event as
  // soon as the allocator uses it.
  plat_event_init(&hr_ev, 0, 0);
  return &kCallbacks;
}

void vk_headroom_start(void) {
  if (!hr_on.load(std::memory_order_relaxed) || hr_started.load(std::memory_order_relaxed)) return;
  plat_mutex_lock(&hr_lock);
  // Clears the flag an earlier stop left at 1, which would end the new thread at its first wake.
  hr_stop = 0;
  plat_mutex_unlock(&hr_lock);
  hr_thread = plat_thread_new(headroom_main, nullptr, "vk headroom");
  if (!hr_thread) {
    hr_on.store(0, std::memory_order_relaxed);
    rt_log("vk: headroom: no thread, new VMA blocks stay on the allocating thread");
    return;
  }
  hr_started.store(1, std::memory_order_relaxed);
  rt_log("vk: headroom: the next VMA block of each memory type in use is allocated on a background thread "
         "(KZV_VRAM_HEADROOM=0 turns it off)");
}

// The thread is joined (not left to end on its own) so that a device made again afterwards
// starts a fresh thread on a quiet event and lock.
void vk_headroom_stop(void) {
  if (!hr_started.load(std::memory_order_relaxed)) return;
  plat_mutex_lock(&hr_lock);
  // Taking the lock waits for a running pass; after this the thread opens no more blocks and finds
  // the anchors already null.
  hr_stop = 1;
  VkCtx *c = vk_ctx();
  free_anchors(c ? c->vma : nullptr);
  plat_mutex_unlock(&hr_lock);
  plat_event_set(&hr_ev);
  plat_thread_join(hr_thread);
  hr_thread = nullptr;
  hr_tid.store(0, std::memory_order_relaxed);
  hr_types.store(0, std::memory_order_relaxed);
  hr_started.store(0, std::memory_order_relaxed);
}

// Without the adopted id, blocks opened by a direct headroom_type_pass call would not raise
// hr_made and would be reported as HR_FITTED.
void headroom_adopt(void) {
  hr_tid.store(plat_thread_id(), std::memory_order_relaxed);
  hr_on.store(1, std::memory_order_relaxed);
  plat_event_init(&hr_ev, 0, 0);
}

void *headroom_anchor(u32 i) {
  if (i >= kTypes) return nullptr;
  plat_mutex_lock(&hr_lock);
  void *a = hr_anchor[i];
  plat_mutex_unlock(&hr_lock);
  return a;
}

void headroom_release(VmaAllocator vma) {
  plat_mutex_lock(&hr_lock);
  free_anchors(vma);
  plat_mutex_unlock(&hr_lock);
  hr_tid.store(0, std::memory_order_relaxed);
  hr_on.store(0, std::memory_order_relaxed);
  hr_types.store(0, std::memory_order_relaxed);
}
