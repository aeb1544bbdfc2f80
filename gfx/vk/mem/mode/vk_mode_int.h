// The decisions of the memory mode code that need no GPU (class, mode, the per-frame schedule,
// write-watch runs and dirty counts, headroom block sizes and room), and test hooks. Not for
// code outside the Vulkan memory components and their tests.
#pragma once

#include <vulkan/vulkan.h>

#include "platform/plat_types.h"

struct PoolRec;
typedef struct VmaAllocator_T *VmaAllocator;

// ---- Class and mode ----

struct MemClass {
  int discrete;        // 1: "discrete", 0: "uma"
  const char *reason;  // why, as the class line says it
};
MemClass mem_class_decide(VkPhysicalDeviceType type, const VkPhysicalDeviceMemoryProperties *m);

struct MemMode {
  int mirror, verify;
  int unknown;       // the word was none of auto, import, mirror, verify (then auto applies)
  const char *name;  // "import", "mirror" or "verify"
  const char *why;   // "auto, discrete gpu", "KZV_MEMORY=import", ...
};
MemMode mem_mode_decide(const char *word, int discrete);

// ---- Per presented frame ----

enum : u32 {
  CENSUS_VRAM = 1u << 0,     // the vram line
  CENSUS_DIRTY = 1u << 1,    // dirty_frame
  CENSUS_LINES = 1u << 2,    // the mirror and shadow lines
  CENSUS_RESET = 1u << 3,    // traffic counters to zero, window from this frame (and nothing after)
  CENSUS_POOLS = 1u << 4,    // the census and traffic lines
};
// What vk_mem_census does at frame: perf = the perf trace item, vram_every = KZV_VRAM_LOG (0
// none), dirty = the dirty census runs (on, and mirrors off).
u32 census_plan(u64 frame, int perf, i64 vram_every, int dirty);

// The mirror and shadow lines as the census calls them (replaceable by tests).
struct ModeLines {
  void (*mirror_log)(u64 frame);
  void (*shadow_log)(u64 frame);
};
extern ModeLines mode_lines;
// The frame at which the traffic window began; sets it (tests).
u64 traffic_window_start(void);
void traffic_window_set(u64 frame);
// Forget the lazily read KZV_VRAM_LOG / KZV_VRAM_USED (tests).
void census_settings_forget(void);
void vram_settings_forget(void);

// ---- Dirty census ----

// The write-watch run that starts at record first of a list in address order: the page range
// [*lo, *hi) of the records that start no more than 1 MiB after the run's end so far. Returns
// how many records the run takes.
int dirty_run(PoolRec *const *list, int n, int first, u64 *lo, u64 *hi);

struct DirtyCount {
  u64 eager[3], lazy[3];
  u64 live_n[3], live_bytes[3];
  u64 untracked;
};
// The any-write stamp of a page; null when the page has none (caller holds the generation lock).
typedef const u64 *(*DirtyStampFn)(u64 page_addr);
// Step 5 of a census run over the list (address order): g the new generation, since the
// previous run's, prev the previous submission. Updates the records' synced_gen.
void dirty_count(PoolRec *const *list, int n, u32 prev, u64 since, u64 g, DirtyStampFn stamp, DirtyCount *out);
int dc_class(const PoolRec *r);

// Figures of the current frame (dfr) and window, for tests.
struct DirtyFigures {
  u64 eager[3], lazy[3], first[3];
  u64 submits, queries;
  u64 live_untracked;
  u64 first_pending[3], ever_n[3], ever_bytes[3];
};
void dirty_figures(DirtyFigures *out);
// Empties every figure and the submission counters (tests).
void dirty_reset(void);
// The census on without the settings (tests).
void dirty_census_force(int on);

// ---- Headroom ----

// The allocator's block size for a heap: 256 MiB above 1 GiB, else an eighth of the heap.
u64 headroom_block(u64 heap_size);
// Two more blocks on top of usage stay within 85 % of a non-zero budget.
int headroom_room(u64 block, u64 usage, u64 budget);

enum : int {
  HR_NONE = 0,     // no room and no anchor, or the allocation failed
  HR_DROPPED = 1,  // no room: the anchor was freed
  HR_FITTED = 2,   // the allocation fitted an existing block and was freed at once
  HR_ANCHOR = 3,   // a new block: the allocation is the type's anchor now
};
// One pass of the headroom thread over memory type i with allocator vma (takes the headroom
// lock); the allocations of the thread that counts as the headroom thread make blocks ahead.
int headroom_type_pass(VmaAllocator vma, u32 i);
// The calling thread counts as the headroom thread and headroom is on (tests).
void headroom_adopt(void);
// The anchor of type i (null for none).
void *headroom_anchor(u32 i);
// Frees every anchor through vma, forgets the adopted thread, headroom off (tests).
void headroom_release(VmaAllocator vma);
