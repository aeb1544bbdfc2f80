// Placeholder until shots exist: nothing is copied back.
#include "gfx/present/shot/gfx_shot.h"
#include "gfx/present/shot/gfx_shot_rec.h"

// Answers the shot and thumbnail calls without touching the GPU: nothing is stored, and reads
// report no data. A prepare result of 0 names no copy to record, and the record call hands the
// caller's layout back, so its layout tracking stays true.
void vk_thumbs_enable(int) {}
void vk_thumbs_frame(u64) {}
bool vk_thumbs_read(u64, u8 *) { return false; }
void vk_present_capture(int) {}
bool vk_present_captured(const void **, int *, int *, VkFormat *) { return false; }
void vk_present_screen_shot(const char *) {}
void vk_present_screen_series(const char *, int) {}
void gfx_shot_publish(int) {}
bool gfx_shot_take_path(u64, char *, size_t) { return false; }
int gfx_shot_prepare(const ShotImage *, bool) { return 0; }
VkImageLayout gfx_shot_record(VkCommandBuffer, const ShotImage *, int, VkImageLayout layout, VkPipelineStageFlags2,
                              VkAccessFlags2) {
  return layout;
}
void gfx_shot_finish(VkFence, const ShotImage *, const char *) {}
void gfx_shot_drop_capture(void) {}
void gfx_shot_release(void) {}
