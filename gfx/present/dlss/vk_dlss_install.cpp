// DLSS's entries in the hook records, and the defaults of its links to neighbours.
#include "gfx/present/dlss/sl_shim.h"
#include "gfx/present/dlss/vk_dlss_int.h"
#include "gfx/present/gfx_present_hooks.h"
#include "gfx/present/mv/mv_dlss_out.h"
#include "gfx/present/mv/vk_mv.h"
#include "gfx/present/win/gfx_win.h"
#include "gfx/present/sc/gfx_present.h"
#include "gfx/vk/device/vk_hooks.h"
#include "input/input_hooks.h"

namespace {

// Connects DLSS to its neighbours in both directions. vk_dlss_install writes DLSS's functions into
// the device and present hook records, through which those parts call it. In the other direction,
// dlss_mv_link and dlss_deps hold the functions DLSS calls for motion vectors, menu and movie
// state, refresh rate and swapchain size, and both can be replaced as a whole.
int menu_open(void) { return input_hooks()->menu_is_open(); }
// Reads the hook on each call, so a function installed in the record later is still the one used.
int movie_guard(void) { return gfx_present_hooks.movie_playing(); }
double refresh_hz(void) { return vk_present_refresh_hz(); }
u32 swapchain_images(void) {
  const int n = vk_present_image_count();
  // A negative count would become a huge number as u32, so it is turned into 0.
  return n > 0 ? (u32)n : 0;
}

}  // namespace

// Filled by position, so the order must follow the fields of DlssMvLink.
DlssMvLink dlss_mv_link = {vk_mv_set_jitter, vk_mv_set_pictures, vk_mv_frame_inputs};
DlssDeps dlss_deps = {menu_open, movie_guard, refresh_hz, swapchain_images};

void vk_dlss_install(void) {
  vk_hooks.dlss_wanted = vk_dlss_wanted;
  vk_hooks.dlss_pre_instance = vk_dlss_pre_instance;
  vk_hooks.dlss_pre_device = vk_dlss_pre_device;
  vk_hooks.dlss_abort_pre_device = vk_dlss_abort_pre_device;
  vk_hooks.dlss_post_device = vk_dlss_post_device;
  vk_hooks.dlss_shutdown = vk_dlss_shutdown;
  vk_hooks.wait_device_idle = vk_wait_device_idle;
  gfx_present_hooks.dlss_record = vk_dlss_record;
  gfx_present_hooks.dlss_active = vk_dlss_active;
  gfx_present_hooks.dlss_last_bias = vk_dlss_last_bias;
  gfx_present_hooks.dlssg_frames = vk_dlssg_frames;
  gfx_present_hooks.dlssg_loaded = vk_dlssg_loaded;
  gfx_present_hooks.dlssg_reflex = vk_dlssg_reflex;
  gfx_present_hooks.dlssg_swapchain = vk_dlssg_swapchain;
  gfx_present_hooks.dlssg_present = vk_dlssg_present;
  gfx_present_hooks.dlss_proc = vk_dlss_proc;
  gfx_present_hooks.dlss_instance_proc = vk_dlss_instance_proc;
  // This entry goes straight to the bridge, without a vk_dlss function between.
  gfx_present_hooks.fg_inputs_take = sl_shim_fg_inputs_take;
}
