// The one full barrier between work that may depend on earlier work, and the moves of images in
// and out of the feedback-loop layout that ride along with it.
#include <atomic>

#include "core/base/cfg.h"
#include "core/base/host.h"
#include "gfx/vk/exec/vk_exec.h"
#include "gfx/vk/rec/vk_rec.h"

namespace {

// Decides whether a barrier is needed and records at most one per call. barrier_to closes the open
// pass, compares the images now in the feedback-loop layout with those wanted, and turns the
// difference into layout moves. These go out together with a global memory barrier. ex->recorded
// and ex->barrier_at let it skip a barrier when nothing was recorded since the last one.
constexpr VkPipelineStageFlags2 kAll = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
constexpr VkAccessFlags2 kWrite = VK_ACCESS_2_MEMORY_WRITE_BIT;
constexpr VkAccessFlags2 kReadWrite = VK_ACCESS_2_MEMORY_READ_BIT | VK_ACCESS_2_MEMORY_WRITE_BIT;

int in_list(VkImage img, const VkImage *list, int n) {
  for (int i = 0; i < n; i++)
    if (list[i] == img) return 1;
  return 0;
}

VkImageMemoryBarrier2 layout_move(VkImage img, VkImageAspectFlags aspect, int into) {
  VkImageMemoryBarrier2 b{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER_2};
  b.srcStageMask = kAll;
  b.srcAccessMask = kWrite;
  b.dstStageMask = kAll;
  b.dstAccessMask = kReadWrite;
  b.oldLayout = into ? VK_IMAGE_LAYOUT_GENERAL : VK_IMAGE_LAYOUT_ATTACHMENT_FEEDBACK_LOOP_OPTIMAL_EXT;
  b.newLayout = into ? VK_IMAGE_LAYOUT_ATTACHMENT_FEEDBACK_LOOP_OPTIMAL_EXT : VK_IMAGE_LAYOUT_GENERAL;
  b.srcQueueFamilyIndex = b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  b.image = img;
  b.subresourceRange = {aspect, 0, VK_REMAINING_MIP_LEVELS, 0, VK_REMAINING_ARRAY_LAYERS};
  return b;
}

// KZV_PASS_NOBARRIER, read once: 0 off, 1 on, 2 in the B blocks.
int no_barrier_knob(void) {
  static std::atomic<int> knob{-1};
  int k = knob.load(std::memory_order_relaxed);
  if (k >= 0) return k;
  k = rt_knob("PASS_NOBARRIER", "0");
  // Several threads may get here at once; only the one whose exchange succeeds writes the log
  // line.
  int was = -1;
  if (knob.compare_exchange_strong(was, k) && k)
    rt_log("vk: no memory barrier before passes%s (KZV_PASS_NOBARRIER, a measurement)", k == 2 ? " in the B blocks" : "");
  return k;
}

}  // namespace

void barrier_to(VkExec *ex, const VkImage *want, const VkImageAspectFlags *wasp, int nwant, int pass) {
  // Must come first: layout moves are not allowed inside a rendering pass, and ending one raises
  // ex->recorded, which the check below compares.
  vk_exec_pass_end(ex);
  // At most 9 images leave the layout and 9 enter it.
  VkImageMemoryBarrier2 moves[18];
  u32 nmoves = 0;
  // With A and B in the layout and B and C wanted, A moves out, C moves in and B stays, giving two
  // moves.
  for (int i = 0; i < ex->nfbl; i++)
    if (!in_list(ex->fbl_img[i], want, nwant)) moves[nmoves++] = layout_move(ex->fbl_img[i], ex->fbl_aspect[i], 0);
  for (int i = 0; i < nwant; i++)
    if (!in_list(want[i], ex->fbl_img, ex->nfbl)) moves[nmoves++] = layout_move(want[i], wasp[i], 1);
  ex->nfbl = nwant;
  for (int i = 0; i < nwant; i++) ex->fbl_img[i] = want[i], ex->fbl_aspect[i] = wasp[i];

  if (ex->barrier_at == ex->recorded && nmoves == 0) return;
  // Layout moves cannot be left out, so the knob applies only when there are none.
  if (pass && nmoves == 0) {
    const int k = no_barrier_knob();
    if (k == 1 || (k == 2 && rt_ab())) return;
  }
  vk_exec_frame_cur->fb_layouts += nmoves;
  VkMemoryBarrier2 mb{VK_STRUCTURE_TYPE_MEMORY_BARRIER_2};
  mb.srcStageMask = kAll;
  mb.srcAccessMask = kWrite;
  mb.dstStageMask = kAll;
  mb.dstAccessMask = kReadWrite;
  VkDependencyInfo dep{VK_STRUCTURE_TYPE_DEPENDENCY_INFO};
  dep.memoryBarrierCount = 1;
  dep.pMemoryBarriers = &mb;
  dep.imageMemoryBarrierCount = nmoves;
  dep.pImageMemoryBarriers = nmoves ? moves : nullptr;
  rc_vkCmdPipelineBarrier2(ex->cb, &dep);
  ex->recorded++;
  // Set after the increment so that the barrier does not count as new work: from 41 both become
  // 42, and a second call straight after returns early.
  ex->barrier_at = ex->recorded;
}

// An empty wanted list sends every image in the feedback-loop layout back to the general one.
void vk_exec_barrier(VkExec *ex) { barrier_to(ex, nullptr, nullptr, 0, 0); }
