// Placeholder until the presenter exists: presents keep the device's default (an empty submission).
#include "gfx/present/sc/gfx_present.h"

// Gives the presenter's functions bodies that present nothing: the queries answer with fixed
// values, and the install call leaves the device's hooks as they are.
void gfx_window_start(void) {}
void gfx_window_early(void) {}
void gfx_window_resize(int, int) {}
void gfx_window_release_vk(void) {}
const char *gfx_window_present_mode(void) { return ""; }
int vk_present_ahead_max(void) { return 1; }
int vk_present_image_count(void) { return 0; }
void vk_present_image(VkImage, VkImageLayout, VkFormat, int, int, const int *) {}
void vk_present_blit(VkImage, VkImageLayout, VkFormat, int, int, const int *) {}
void vk_present_blit_ahead(VkImage, VkImageLayout, VkFormat, int, int, const int *) {}
void vk_present_flip(void) {}
void vk_present_flip_id(u64) {}
// The picture's own size is ignored, so it is stretched over the whole destination.
void gfx_fit_rect(int, int, int dw, int dh, GfxRect *rect) { *rect = GfxRect{0, 0, dw, dh}; }
// Null means no upscaled picture; the size outputs stay unwritten.
VkImage vk_present_dlss_first(VkImage, VkFormat, int, int, const int *, int *, int *) { return VK_NULL_HANDLE; }
void gfx_present_install(void) {}
