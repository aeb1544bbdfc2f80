// ASTC on the device: whether images keep ASTC, and how decoded ASTC is stored; the GPU decoder
// (with BC7 or BC1 encoding of its result) recorded into a caller's command buffer; its timings.
#pragma once

#include <vulkan/vulkan.h>

#include "gfx/vk/device/vk_hooks.h"
#include "platform/plat_types.h"

// The device's ASTC mode (KZV_ASTC).
enum VkAstcMode : int {
  VK_ASTC_CPU = 0,     // decoded on the CPU by the upload
  VK_ASTC_GPU = 1,     // decoded on the GPU
  VK_ASTC_NATIVE = 2,  // sampled as ASTC; the GPU decodes the formats the device does not sample
  VK_ASTC_CHECK = 3,   // decoded on the GPU and compared with the CPU decode
};

// The mode of the current device, decided (and logged) at the first call for each device; 0
// without a device.
int vk_astc_mode(void);
// 1 when ASTC is decoded on the GPU: mode gpu or check, or native with the decoder built.
int vk_astc_gpu(void);
// 1 when an ASTC image of this format is sampled natively.
int vk_astc_native(VkFormat f);
// 1 when decoded ASTC is encoded again as BC7 on the GPU.
int vk_astc_bc7(void);

// Records into cb (whose owner keeps it inside the upload batch or a submission) the decoding of
// n regions of bw x bh ASTC blocks from src into image (GENERAL layout, aspect): bc7 0 writes
// RGBA8, 1 encodes BC7, 2 encodes BC1 (only while vk_astc_bc7 is on; else RGBA8). With readback,
// the decoded RGBA8 of all regions, one after the other, is also copied there (host-readable
// once cb has run). 1 when recorded (also for no regions or no texels); 0 when the GPU path cannot
// serve, with nothing recorded into the image. src_size is not used.
int vk_astc_record(VkCommandBuffer cb, VkBuffer src, u64 src_size, const VkAstcRegion *regions, u32 n, u32 bw,
                   u32 bh, int srgb, VkImage image, VkImageAspectFlags aspect, int bc7, VkBuffer readback);

// At device teardown: the timing summary, then every object of the decoder; the mode is decided
// again at the next call.
void vk_astc_release(void);

// GPU timings of the decodes (KZV_ASTC_TIME): switched on or off, the totals of one block size
// (finished queries polled first; 0 for sizes above 12 or without a device), and the summary
// lines (only while timing is on).
void vk_astc_time_enable(int on);
int vk_astc_time_get(int bw, int bh, u64 *texels, u64 *calls, double *us);
void vk_astc_time_summary(void);
