// The command buffer's own resources inside the replay: the per-thread record of one command
// buffer (transient memory, descriptor pools, GPU-written guest ranges) and the spare lists
// shared by every recording thread and the completion thread.
#pragma once

#include <vulkan/vulkan.h>

#include "gfx/vk/exec/exec_draw_int.h"
#include "platform/plat_thread.h"

constexpr u64 RES_CHUNK = 0x400000;  // standard transient chunk: 4 MiB
// A single transient request above this is refused (logged): the replay never asks for that much
// at once, so such a size comes from a damaged count.
constexpr u64 RES_SCRATCH_MAX = 256ull << 20;
constexpr int RES_SPARE_CHUNKS = 16;
constexpr int RES_SPARE_POOLS = 64;
constexpr u32 RES_POOL_SETS = 256;
// The record's arrays never grow past this many entries (their doubling stays within an int).
constexpr int RES_MAX_ENTRIES = 1 << 26;

struct Chunk {
  VkBuffer buf;
  VmaAllocation alloc;
  u8 *map;
  u64 size;
  u64 used;
};

struct Range {
  u64 addr, size;
};

struct CbRes {
  u64 fence;
  Chunk *chunks;
  int nchunks, cchunks;
  VkDescriptorPool *pools;
  int npools, cpools;
  u32 last_sets;  // sets given out by the last pool: a driver need not refuse past its maximum
  Range *written;
  int nwritten, cwritten;
  i32 *wslot;  // 2 * cwritten entries, -1 empty
};

extern PlatMutex spare_lock;

// Tests: called with every range cb_done hands to the memory code (before it does), null off.
extern void (*res_test_written)(u64 addr, u64 size);
// Tests: the zero buffer when set (the image-view folder owns the real one).
extern VkBuffer (*res_test_zero)(void);
// Tests: replaces the pass code's scissor rectangle when set.
extern VkRect2D (*res_test_scissor)(const VkExec *ex);
// Tests: forgets this thread's current record without completing it (a new device starts its
// timeline again, so an old record's fence may come back).
void res_test_forget(void);
// Tests: the spare lists' lengths.
void res_test_spares(int *chunks, int *pools);

// The diagnostic trace of writes to one guest page (KZV_TRACE_WPAGE).
void wpage_note(VkExec *ex, u64 addr, u64 size, const char *what);
// Completion of one record: written ranges to the memory code, pools and chunks to the spares.
void cb_done(CbRes *r);
VkBuffer res_zero_buffer(void);
// From the spare lists: a chunk (1, its used reset) or 0; a pool or null.
int res_spare_chunk(Chunk *out);
VkDescriptorPool res_spare_pool(void);
