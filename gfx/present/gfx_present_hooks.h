// What presentation asks of the components that are built on top of it or beside it (the
// in-game menu, the services, the save store, the flight recorder, and the motion-vector, DLSS,
// frame-generation and latency features): one record with inert defaults, set at start by those
// components. Until then the menu is never drawn, no feature records anything and no picture is
// generated.
#pragma once

#include <vulkan/vulkan.h>

#include <cstddef>

#include "platform/plat_types.h"

union SDL_Event;
struct SDL_Window;

// What the in-game menu is told of each present.
struct MenuTarget {
  VkInstance instance;
  VkPhysicalDevice phys;
  VkDevice device;
  u32 family;
  VkQueue queue;
  VkFormat format;  // the menu's colour target: R8G8B8A8_UNORM on an HDR swapchain, else the swapchain's
  u32 sc_w, sc_h;   // swapchain size
  int pic_w, pic_h;  // picture size after the crop
  int scaler;        // 0 copied 1:1, 1 linear blit, 2 FSR 1
};

// dlss_record's slot from the DLSS-first path is its own slot plus this: the two paths keep
// separate per-slot objects, so neither destroys what the other's recorded work still reads.
constexpr int GFX_DLSS_FIRST_SLOT = 8;

struct GfxPresentHooks {
  // In-game menu.
  void (*menu_sdl_event)(const SDL_Event *e);  // every window event after input saw it
  // Whether the menu draws this present; may name a screenshot to take (shot[0] stays 0 for none).
  int (*menu_overlay_frame)(u64 frames, const MenuTarget *t, char *shot, size_t shot_size);
  void (*menu_overlay_draw)(VkCommandBuffer cb);
  void (*menu_vk_release)(void);
  void (*app_icon_set)(SDL_Window *w);

  // Services and the save store.
  void (*focus_changed)(int in);  // the system-service layer learns the focus
  int (*movie_playing)(void);     // a movie at least 1280 pixels wide plays
  int (*save_flush)(void);        // waits for a running save commit; 0 when the last one failed

  // Flight recorder.
  int (*flight_on)(void);

  // Motion vectors, DLSS, frame generation, latency markers and their bridge: nothing yet.
  VkImage (*mv_record)(VkCommandBuffer cb, int slot, VkImage src, VkFormat fmt, const int crop[4]);
  VkImage (*dlss_record)(VkCommandBuffer cb, int slot, VkImage src, VkFormat fmt, const int crop[4], int w, int h,
                         int out_w, int out_h, int rect[4]);
  int (*dlss_active)(void);
  VkImageView (*dlss_last_bias)(void);
  int (*fg_wanted)(void);
  // Generated pictures for one game picture: n in pictures[] (the game's last), their size, and
  // the interval between flips in ns; 0 when none.
  int (*fg_frame)(VkImage pic, int w, int h, const int crop[4], u64 at, VkImage *pictures, int *fw, int *fh,
                  u64 *step);
  void (*fg_set_mask)(VkImageView mask);
  void (*fg_release)(void);
  u32 (*dlssg_frames)(void);
  int (*dlssg_loaded)(void);
  int (*dlssg_reflex)(void);
  void (*dlssg_swapchain)(int on);
  void (*dlssg_present)(u32 frames, int hdr);
  int (*reflex_on)(void);
  void (*reflex_present)(u64 id, int after);
  void (*reflex_shown)(u64 frame);
  void (*reflex_swapchain)(VkSwapchainKHR sc);
  void (*reflex_release)(void);
  PFN_vkVoidFunction (*dlss_proc)(const char *name);           // a device function of the bridge, or null
  PFN_vkVoidFunction (*dlss_instance_proc)(const char *name);  // an instance function of the bridge, or null
  int (*fg_inputs_take)(VkSemaphore *sem, u64 *value);         // a semaphore the present must wait, or 0
};

// The record in use; components replace entries at start, before the first present.
extern GfxPresentHooks gfx_present_hooks;
// Puts every entry back to its default (tests).
void gfx_present_hooks_reset(void);
