// Reflex's entries in the hook records.
#include "gfx/present/gfx_present_hooks.h"
#include "gfx/present/reflex/vk_reflex.h"
#include "gfx/vk/device/vk_hooks.h"
#include "input/input_hooks.h"

// Connects the Reflex functions to the device, presenter and input hook records, through which
// those parts call them.
void vk_reflex_install(void) {
  vk_hooks.reflex_frame_start = vk_reflex_frame_start;
  vk_hooks.reflex_game_present = vk_reflex_game_present;
  vk_hooks.reflex_submitted = vk_reflex_submitted;
  gfx_present_hooks.reflex_on = vk_reflex_on;
  gfx_present_hooks.reflex_present = vk_reflex_present;
  gfx_present_hooks.reflex_shown = vk_reflex_shown;
  gfx_present_hooks.reflex_swapchain = vk_reflex_swapchain;
  gfx_present_hooks.reflex_release = vk_reflex_release;
  // The input record is copied, changed in one entry and set again, so the entries others filled
  // in survive.
  InputHooks h = *input_hooks();
  h.reflex_input = vk_reflex_input;
  input_hooks_set(&h);
}
