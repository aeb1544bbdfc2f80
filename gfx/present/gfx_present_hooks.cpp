/*
 * Supplies a do-nothing function for each hook so that presentation can call them without null
 * checks. The defaults are built once, copied into the live record at start-up, and copied again
 * on reset, which drops whatever components had installed.
 */
#include "gfx/present/gfx_present_hooks.h"

namespace {

void nothing(void) {}
int zero(void) { return 0; }

const GfxPresentHooks defaults = [] {
  // A hook added to the struct but not given a default below stays null and would crash when
  // called.
  GfxPresentHooks h{};
  h.menu_sdl_event = [](const SDL_Event *) {};
  h.menu_overlay_frame = [](u64, const MenuTarget *, char *shot, size_t n) {
    // Ends the name at once, so the caller does not take leftover buffer contents for a screenshot
    // request.
    if (shot && n) shot[0] = 0;
    return 0;
  };
  h.menu_overlay_draw = [](VkCommandBuffer) {};
  h.menu_vk_release = nothing;
  h.app_icon_set = [](SDL_Window *) {};
  h.focus_changed = [](int) {};
  h.movie_playing = zero;
  // Unlike its neighbours this returns 1, because 0 would report a failed save.
  h.save_flush = [] { return 1; };
  h.flight_on = zero;
  h.mv_record = [](VkCommandBuffer, int, VkImage, VkFormat, const int *) -> VkImage { return VK_NULL_HANDLE; };
  h.dlss_record = [](VkCommandBuffer, int, VkImage, VkFormat, const int *, int, int, int, int, int *) -> VkImage {
    return VK_NULL_HANDLE;
  };
  h.dlss_active = zero;
  h.dlss_last_bias = []() -> VkImageView { return VK_NULL_HANDLE; };
  h.fg_wanted = zero;
  h.fg_frame = [](VkImage, int, int, const int *, u64, VkImage *, int *, int *, u64 *) { return 0; };
  h.fg_set_mask = [](VkImageView) {};
  h.fg_release = nothing;
  h.dlssg_frames = []() -> u32 { return 0; };
  h.dlssg_loaded = zero;
  h.dlssg_reflex = zero;
  h.dlssg_swapchain = [](int) {};
  h.dlssg_present = [](u32, int) {};
  h.reflex_on = zero;
  h.reflex_present = [](u64, int) {};
  h.reflex_shown = [](u64) {};
  h.reflex_swapchain = [](VkSwapchainKHR) {};
  h.reflex_release = nothing;
  h.dlss_proc = [](const char *) -> PFN_vkVoidFunction { return nullptr; };
  h.dlss_instance_proc = [](const char *) -> PFN_vkVoidFunction { return nullptr; };
  h.fg_inputs_take = [](VkSemaphore *, u64 *) { return 0; };
  return h;
}();

}  // namespace

// Must stay below defaults: objects in one file are initialised in order of definition.
GfxPresentHooks gfx_present_hooks = defaults;

void gfx_present_hooks_reset(void) { gfx_present_hooks = defaults; }
