// The HDR10 choice at swapchain creation: the format, the display's brightness, the log line of
// each new outcome, and the swapchain's metadata.
#include "gfx/present/gfx_hdr_pick.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "core/base/cfg.h"
#include "core/base/host.h"
#include "gfx/present/gfx_hdr.h"
#include "gfx/present/gfx_hdr_int.h"
#include "gfx/present/win/gfx_win.h"
#include "gfx/vk/device/vk_device.h"

namespace {

constexpr u32 SDR_WHITE = 203;
constexpr u32 DEFAULT_PEAK = 1000;
constexpr u32 MAX_PEAK = 10000;
constexpr float NITS_PER_SDR_UNIT = 80.0f;  // an SDR white level of 1 is 80 nits

// The default lookup gives null while there is no Vulkan context.
void *device_fn(const char *name) {
  VkCtx *c = vk_ctx();
  return c ? (void *)vkGetDeviceProcAddr(c->device, name) : nullptr;
}

// Only the presenting thread (under the present lock) picks and compares.
struct Pick {
  // The whole KZV_HDR value the swapchain was chosen with: a long value compared by its first
  // characters only would differ at every present.
  std::string cfg;
  // Keeps gfx_hdr_cfg_changed false until a first choice was made, when there is no earlier value
  // to compare with.
  int picked = 0;
  char logged[160] = "";  // the last outcome logged
  // Kept apart from md_fn so that a function found missing is not looked up again for every
  // swapchain.
  int md_looked = 0;
  PFN_vkSetHdrMetadataEXT md_fn = nullptr;
};
Pick P;

const char *hdr_value(void) { return cfg_value("KZV_HDR"); }

}  // namespace

GfxHdrSeams gfx_hdr_seams = {wsys_hdr, device_fn};

// Combines the setting, the display's state and the surface's formats, then publishes the result
// through gfx_hdr_test_set. chosen is written only when a format is found.
bool gfx_hdr_pick(const VkSurfaceFormatKHR *formats, u32 n, VkSurfaceFormatKHR *chosen) {
  const char *want = hdr_value();
  P.cfg = want;
  P.picked = 1;
  float sdr_white = 0, headroom = 0;
  const int sys = gfx_hdr_seams.sys_hdr(&sdr_white, &headroom);
  const bool off = strcmp(want, "off") == 0;
  VkCtx *c = vk_ctx();
  const int colorspace = c && c->has_colorspace;
  int found = 0;
  // An unknown display state (-1) is still tried; only a definite 0 rules HDR out.
  if (!off && sys != 0 && colorspace) {
    // The order of preference is ours, not the surface's: the A2B10G10R10 format wins even if the
    // other is listed first.
    const VkFormat order[2] = {VK_FORMAT_A2B10G10R10_UNORM_PACK32, VK_FORMAT_A2R10G10B10_UNORM_PACK32};
    for (int k = 0; k < 2 && !found; k++)
      for (u32 i = 0; i < n; i++)
        if (formats[i].format == order[k] && formats[i].colorSpace == VK_COLOR_SPACE_HDR10_ST2084_EXT) {
          *chosen = formats[i];
          found = 1;
          break;
        }
  }
  // A level of 2.5 gives 200 nits; an unreported level (0) falls back to 203.
  u32 white = sdr_white > 0 ? (u32)(sdr_white * NITS_PER_SDR_UNIT + 0.5f) : SDR_WHITE;
  u32 peak = DEFAULT_PEAK;
  if (sdr_white > 0 && headroom > 1) {
    // Level 2.5 with headroom 5 gives 1000 nits. The limit is applied before the conversion, as a
    // double too large for u32 must not be cast.
    const double p = (double)sdr_white * headroom * NITS_PER_SDR_UNIT + 0.5;
    peak = p >= MAX_PEAK ? MAX_PEAK : (u32)p;
  }
  // The default peak can lie below a bright paper white: level 15 without headroom gives white
  // 1200, so peak rises from 1000 to 1200.
  if (peak < white) peak = white;

  char line[sizeof P.logged];
  if (found)
    snprintf(line, sizeof line, "gfx: HDR10 output, peak %u nits, paper white %u (KZV_HDR %s)", peak, white, want);
  else if (off)
    snprintf(line, sizeof line, "gfx: SDR output (KZV_HDR off)");
  else if (sys != 0)
    snprintf(line, sizeof line, "gfx: SDR output: the display offers no HDR10 format%s",
             colorspace ? "" : " (no VK_EXT_swapchain_colorspace)");
  else
    snprintf(line, sizeof line, "gfx: SDR output: the display is not in HDR");
  // Swapchains may be remade often, so only an outcome that differs from the last one is logged.
  if (strcmp(line, P.logged) != 0) {
    rt_log("%s", line);
    memcpy(P.logged, line, sizeof line);
  }
  // Brightness is stored for SDR outcomes too; the on flag tells readers which applies.
  gfx_hdr_test_set(found, peak, white);
  return found;
}

bool gfx_hdr_cfg_changed(void) { return P.picked && P.cfg != hdr_value(); }

// Must follow gfx_hdr_pick for the same swapchain, since the on flag, peak and white it sends are
// the ones stored there.
void gfx_hdr_metadata(VkSwapchainKHR swapchain) {
  VkCtx *c = vk_ctx();
  if (!gfx_hdr_on() || !c || !c->has_hdr_metadata) return;
  if (!P.md_looked) {
    P.md_fn = (PFN_vkSetHdrMetadataEXT)gfx_hdr_seams.device_fn("vkSetHdrMetadataEXT");
    P.md_looked = 1;
  }
  if (!P.md_fn) return;
  VkHdrMetadataEXT md{VK_STRUCTURE_TYPE_HDR_METADATA_EXT};
  md.displayPrimaryRed = {0.708f, 0.292f};
  md.displayPrimaryGreen = {0.170f, 0.797f};
  md.displayPrimaryBlue = {0.131f, 0.046f};
  md.whitePoint = {0.3127f, 0.3290f};
  md.maxLuminance = (float)gfx_hdr_peak();
  md.minLuminance = 0;
  md.maxContentLightLevel = (float)gfx_hdr_peak();
  md.maxFrameAverageLightLevel = (float)gfx_hdr_white();
  P.md_fn(c->device, 1, &swapchain, &md);
}

void gfx_hdr_test_reset(void) {
  P = Pick{};
  gfx_hdr_seams = {wsys_hdr, device_fn};
  gfx_hdr_fake_reset();
  gfx_hdr_test_set(0, 0, SDR_WHITE);
}
