// Inside the image readback: one job from its copy to its pictures, and what the tests feed with
// texels of their own.
#pragma once

#include <vulkan/vulkan.h>

#include "gfx/vk/diag/vk_dump_fmt.h"
#include "platform/plat_thread.h"
#include "platform/plat_types.h"

namespace dimg {

struct Job {
  VkBuffer buf;
  void *alloc;  // VmaAllocation
  const u8 *map;
  u64 bytes;
  const Fmt *f;
  u32 w, h, d;
  char name[160];
  char path[600];  // folder and name, taken when queued: a later dump may use another folder
};

}  // namespace dimg

// images.txt and the folder are changed and written under this lock.
extern PlatMutex img_lock;

// Decodes the job's texels (at j->map), writes its pictures and its statistics line.
void dump_img_process(const dimg::Job *j);
// Writes a statistics line into images.txt when it is open.
void dump_img_line(const char *line);
// The distinct texel values among n texels of `bytes` bytes each at p.
u64 dump_img_distinct(const u8 *p, u64 n, u32 bytes);
