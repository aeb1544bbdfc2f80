// What the surface fakes report, and what a swapchain creation passes down so that the layers
// below see a valid call for the real surface.
#include <algorithm>
#include <cstdio>

#include "tests/vklayer/layer.h"

namespace {

bool ten_bit(VkFormat f) {
  return f == VK_FORMAT_A2B10G10R10_UNORM_PACK32 || f == VK_FORMAT_A2R10G10B10_UNORM_PACK32;
}

}  // namespace

bool layer_surface_caps_faked(const LayerConfig &c) { return c.sc_min || c.sc_max; }

void layer_apply_surface_caps(const LayerConfig &c, VkSurfaceCapabilitiesKHR *caps) {
  if (c.sc_min) caps->minImageCount = *c.sc_min;
  if (c.sc_max) caps->maxImageCount = *c.sc_max;
  // One field given alone must not leave a maximum below the minimum.
  if (caps->maxImageCount != 0 && caps->maxImageCount < caps->minImageCount) {
    if (c.sc_max) {
      caps->minImageCount = caps->maxImageCount;
    } else {
      caps->maxImageCount = caps->minImageCount;
    }
  }
}

std::vector<VkSurfaceFormatKHR> layer_surface_formats(const LayerConfig &c, bool colorspace,
                                                      const std::vector<VkSurfaceFormatKHR> &real) {
  std::vector<VkSurfaceFormatKHR> out = real;
  if (!c.hdr10 || !colorspace) return out;
  for (const VkSurfaceFormatKHR &f : real) {
    if (!ten_bit(f.format) || f.colorSpace != VK_COLOR_SPACE_SRGB_NONLINEAR_KHR) continue;
    VkSurfaceFormatKHR hdr{f.format, VK_COLOR_SPACE_HDR10_ST2084_EXT};
    bool there = std::any_of(out.begin(), out.end(), [&](const VkSurfaceFormatKHR &o) {
      return o.format == hdr.format && o.colorSpace == hdr.colorSpace;
    });
    if (!there) out.push_back(hdr);
  }
  return out;
}

VkSwapchainCreateInfoKHR layer_swapchain_below(const LayerConfig &c,
                                               const VkSwapchainCreateInfoKHR &asked,
                                               const VkSurfaceCapabilitiesKHR &real_caps,
                                               const std::vector<VkPresentModeKHR> &real_modes) {
  VkSwapchainCreateInfoKHR below = asked;
  if (layer_surface_caps_faked(c)) {
    uint32_t n = std::max(asked.minImageCount, real_caps.minImageCount);
    if (real_caps.maxImageCount != 0) n = std::min(n, real_caps.maxImageCount);
    below.minImageCount = n;
  }
  if (c.present_modes &&
      std::find(real_modes.begin(), real_modes.end(), asked.presentMode) == real_modes.end()) {
    below.presentMode = VK_PRESENT_MODE_FIFO_KHR;  // every surface offers it
  }
  if (c.hdr10 && asked.imageColorSpace == VK_COLOR_SPACE_HDR10_ST2084_EXT &&
      ten_bit(asked.imageFormat)) {
    below.imageColorSpace = VK_COLOR_SPACE_SRGB_NONLINEAR_KHR;
  }
  return below;
}

std::string layer_hdr_metadata_line(const VkHdrMetadataEXT &m) {
  char line[512];
  std::snprintf(line, sizeof line,
                "hdr_metadata red=%g,%g green=%g,%g blue=%g,%g white=%g,%g max_lum=%g min_lum=%g "
                "max_cll=%g max_fall=%g\n",
                m.displayPrimaryRed.x, m.displayPrimaryRed.y, m.displayPrimaryGreen.x,
                m.displayPrimaryGreen.y, m.displayPrimaryBlue.x, m.displayPrimaryBlue.y,
                m.whitePoint.x, m.whitePoint.y, m.maxLuminance, m.minLuminance,
                m.maxContentLightLevel, m.maxFrameAverageLightLevel);
  return line;
}
