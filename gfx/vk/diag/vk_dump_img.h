// GPU images read back for the frame dump: a region copied into a host buffer inside the
// command buffer being recorded, and once the GPU is done, pictures (PNG) and a statistics line
// in the dump's images.txt.
#pragma once

#include <vulkan/vulkan.h>

#include <atomic>

#include "platform/plat_types.h"

struct VkExec;

// Estimated bytes of PNG output of the current dump, and bytes of readback buffers not yet
// taken by their completion.
extern std::atomic<u64> png_bytes;
extern std::atomic<u64> inflight;

// The frame being dumped (0: none): copies in other frames take small images only.
extern std::atomic<u64> dump_frame;
// The frame being recorded: the presented count plus 1.
u64 frame_now(void);

// Queues a readback of the region (off, ext) of one level and layer of image into the replay's
// command buffer, pictured w x h x d (the slices of a volume side by side) as <dump folder>/
// <name>.png. Returns null when queued, else the reason it was not (printed after " skipped: ").
const char *copy_region(VkExec *ex, VkImage image, VkFormat vf, VkImageAspectFlags aspect, u32 level, u32 layer,
                        VkOffset3D off, VkExtent3D ext, u32 w, u32 h, u32 d, const char *name);
// The same for the whole level from offset 0, of extent w x h x d.
const char *copy_out(VkExec *ex, VkImage image, VkFormat vf, VkImageAspectFlags aspect, u32 level, u32 layer, u32 w,
                     u32 h, u32 d, const char *name);

// Makes dir the folder of the pictures that follow and opens its images.txt (the PNG estimate
// starts again from 0); 0 when the file cannot be written.
int dump_img_open(const char *dir);
// Closes images.txt: pictures read back later are still written, without their line.
void dump_img_close(void);
