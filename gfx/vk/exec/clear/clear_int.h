// Inside the clears: the layered depth-clear tracking of a thread, its counters, and test seams.
#pragma once

#include <atomic>

#include "gfx/vk/exec/vk_exec.h"

// The layered depth-clear tracking of one thread.
struct ExecDC {
  VkImage img;      // depth image last cleared whole
  u32 pending;      // layers of img cleared ahead whose own clear has not come yet (bit n: layer n)
  float depth;      // the depth value of that whole clear
  const char *dropped_by;  // why the tracking was last given up
  struct {
    VkImage img;
    u32 done;  // layers cleared in the current sequence
  } seq[4];    // most recently used first
  const VkImage *seen;  // depth images used by earlier chunks of the same submission
  i32 nseen;            // entries of seen; negative when that list overflowed
};
extern thread_local ExecDC DC;

// [0] samplings of a layer cleared ahead, [1] layer clears skipped, [2] whole clears, [3]
// layer-by-layer clears inside a chunk.
extern std::atomic<u64> dc_cnt[4];
extern std::atomic<u64> dc_mid;  // clears in the middle of a sequence

// The done mask of img in DC.seq, moved to the front.
u32 *dc_seq(VkImage img);
// A whole target: no pass open, not 3D nor a block view, the pass's size, the scissor covering it.
int whole_target(const VkExec *ex, const VkExecTarget *t);

// Test seams: a non-null entry replaces the call of another folder that the clears make.
struct ClearSeams {
  void (*resolve_rt)(VkExec *ex);
  VkRect2D (*scissor)(const VkExec *ex);
  void (*pass_begin)(VkExec *ex);
  void (*barrier)(VkExec *ex);
  void (*warn)(int key, const char *text);  // sees every warning
};
extern ClearSeams clear_seams;

void clr_resolve_rt(VkExec *ex);
void clr_barrier(VkExec *ex);
void clr_warn(int key, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
// The depth clear of a whole target, layered where it can be; 1 when it handled the clear.
int clear_layered(VkExec *ex, const VkExecTarget *t, float depth);
// An image clear of the target's own level and layers, after the clear-run barrier.
void clear_ds_image(VkExec *ex, const VkExecTarget *t, VkImageAspectFlags aspect, float depth, u32 stencil);
