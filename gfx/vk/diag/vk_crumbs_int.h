// The breadcrumbs' shared state and test hooks.
#pragma once

#include <vulkan/vulkan.h>

#include <atomic>

#include "platform/plat_types.h"

constexpr u32 kCrumbRing = 4096;

// What a mark says of itself.
struct CrumbBody {
  u8 kind, ncolor;
  u64 frame;
  u32 w, h, d;
  VkFormat color[8];
  VkFormat depth;
  const char *what;
  u8 key[2][32];
  u8 has_fs;
  u64 ind, ind_count;
};

// One ring slot. A writer clears id, fills the body and publishes id last; a reader copies the
// body and trusts the copy only when id held the mark it looks for before and after.
struct CrumbMark {
  std::atomic<u32> id;
  CrumbBody b;
};

struct CrumbState {
  int mode, draws, active;
  PFN_vkCmdSetCheckpointNV set_checkpoint;
  PFN_vkCmdWriteBufferMarkerAMD write_marker;
  VkBuffer buf;
  void *alloc;
  volatile u32 *words;
  std::atomic<u32> seq;
  std::atomic<int> done;
  CrumbMark ring[kCrumbRing];
};

extern CrumbState crumbs;

// Copies mark id's body; 0 when the slot holds another mark.
int crumb_copy(u32 id, CrumbBody *out);
// The text of mark id (at most 255 bytes).
void crumb_describe(u32 id, char out[256]);
// The marker report: the two streams' started and finished marks and the marks between.
void crumb_marker_report(void);

// Makes the module active on the marker path without a device: the marks' GPU writes go to
// write (may be null) and the words read from words.
void vk_crumbs_test_start(int mode, int draws, PFN_vkCmdWriteBufferMarkerAMD write, volatile u32 *words);
void vk_crumbs_test_reset(void);
// Sets the counter so that the next mark gets id next.
void vk_crumbs_test_seq(u32 next);
