// Until HDR output exists every swapchain is SDR.
#include "gfx/present/gfx_hdr_pick.h"

bool gfx_hdr_pick(const VkSurfaceFormatKHR *, u32, VkSurfaceFormatKHR *) { return false; }
bool gfx_hdr_cfg_changed(void) { return false; }
void gfx_hdr_metadata(VkSwapchainKHR) {}
void gfx_hdr_to_srgb8(const u32 *in, u8 *out, size_t pixels, int) {
  for (size_t i = 0; i < pixels; i++) {
    const u32 v = in[i];
    out[4 * i + 0] = (u8)((v & 1023) * 255 / 1023);
    out[4 * i + 1] = (u8)(((v >> 10) & 1023) * 255 / 1023);
    out[4 * i + 2] = (u8)(((v >> 20) & 1023) * 255 / 1023);
    out[4 * i + 3] = 255;
  }
}
