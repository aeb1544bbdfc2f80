// Test hooks of the HDR state, and what the HDR files share among themselves.
#pragma once

#include "platform/plat_types.h"

struct VkHdrMetadataEXT;

// Sets the HDR state as a chosen swapchain would (on 0: SDR).
void gfx_hdr_test_set(int on, u32 peak, u32 white);

// What the HDR choice asks outside itself; the defaults are the window's state and the device.
struct GfxHdrSeams {
  // The window display's HDR state: 1 on (sdr_white, headroom filled), 0 off, -1 unknown.
  int (*sys_hdr)(float *sdr_white, float *headroom);
  // The device function of that name, or null.
  void *(*device_fn)(const char *name);
};
extern GfxHdrSeams gfx_hdr_seams;
// Back to the start of the process: nothing logged, no KZV_HDR value chosen with, the fake mode
// and the metadata function not yet read, SDR, the default seams.
void gfx_hdr_test_reset(void);

// The state words (written under the present lock, read anywhere).
int gfx_hdr_on(void);
u32 gfx_hdr_white(void);
u32 gfx_hdr_peak(void);
// KZV_HDR_FAKE is read again at its next use.
void gfx_hdr_fake_reset(void);
