// The image readback's recording side: the checks that keep a dump within its memory and disk
// caps, the copy into a host buffer of the diagnostics' own allocator, and the job handed to the
// completion thread.
#include "gfx/vk/diag/vk_dump_img.h"

#include <vk_mem_alloc.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/base/host.h"
#include "gfx/qgx/host/gfx.h"
#include "gfx/vk/diag/vk_dump.h"
#include "gfx/vk/diag/vk_dump_img_int.h"
#include "gfx/vk/exec/vk_exec.h"
#include "gfx/vk/rec/vk_rec.h"
#include "gfx/vk/sync/vk_sync.h"

std::atomic<u64> png_bytes{0};
std::atomic<u64> inflight{0};
std::atomic<u64> dump_frame{0};
// Guards dir_now and images_f, which recording and completions both use.
PlatMutex img_lock;

namespace {

constexpr u64 kLoggedTexels = 65536;
constexpr u64 kPngCap = 1ull << 31;
constexpr u64 kInflightCap = 1ull << 30;

char dir_now[400] GUARDED_BY(img_lock);
FILE *images_f GUARDED_BY(img_lock);

// Runs once the GPU has finished the copy. The invalidate must come before the mapped bytes are
// read, as the memory may not be host-coherent. The buffer goes before inflight is lowered, and
// the job is freed last because its fields are needed until then.
void done(void *arg) {
  dimg::Job *j = static_cast<dimg::Job *>(arg);
  vmaInvalidateAllocation(dvma(), (VmaAllocation)j->alloc, 0, VK_WHOLE_SIZE);
  dump_img_process(j);
  vmaDestroyBuffer(dvma(), j->buf, (VmaAllocation)j->alloc);
  inflight -= j->bytes;
  free(j);
}

// The kinds that get a second, tone-mapped picture.
bool float_kind(const Fmt *f) { return f->kind == FMT_FLOAT || f->kind == FMT_R11G11B10F || f->kind == FMT_RGB9E5; }

}  // namespace

u64 frame_now(void) { return __atomic_load_n(&gfx_counters.frames, __ATOMIC_RELAXED) + 1; }

const char *copy_region(VkExec *ex, VkImage image, VkFormat vf, VkImageAspectFlags aspect, u32 level, u32 layer,
                        VkOffset3D off, VkExtent3D ext, u32 w, u32 h, u32 d, const char *name) {
  const Fmt *f = fmt_of(vf);
  if (!f) return "format not decoded";
  const u64 texels = (u64)w * h * d;
  // An empty picture cannot be written (and would end the run where PNGs are written).
  if (!texels) return "empty region";
  // While dump_frame is 0 this holds for every frame, since frame_now is at least 1 until the
  // counter wraps. The limit still admits a 256x256 image.
  if (frame_now() != dump_frame.load(std::memory_order_relaxed) && texels > kLoggedTexels)
    return "logged frame, large image";
  // A copy must name a single aspect, so a depth-stencil image is read as depth.
  if (aspect & VK_IMAGE_ASPECT_DEPTH_BIT)
    aspect = VK_IMAGE_ASPECT_DEPTH_BIT;
  else if (aspect != VK_IMAGE_ASPECT_COLOR_BIT)
    return "stencil only";
  // Uncompressed RGBA size: one filter byte per row, plus a fixed allowance. A 64x64 image counts
  // 64 * 257 + 128 = 16576 bytes.
  u64 png = (u64)h * ((u64)d * w * 4 + 1) + 128;
  if (float_kind(f)) png *= 2;
  // The counters are raised only after the copy is recorded, so a refusal here or below leaves
  // them as they were.
  if (png_bytes.load() + png > kPngCap) return "PNG cap reached";
  const u64 bytes = texels * f->bytes;
  if (inflight.load() + bytes > kInflightCap) return "too many copies in flight";
  dimg::Job *j = static_cast<dimg::Job *>(calloc(1, sizeof(dimg::Job)));
  if (!j) rt_fatal("vk_dump: out of memory");
  if (!dvma_readback(bytes, &j->buf, &j->alloc, &j->map)) {
    free(j);
    return "host buffer allocation failed";
  }
  j->bytes = bytes;
  j->f = f;
  j->w = w, j->h = h, j->d = d;
  snprintf(j->name, sizeof j->name, "%s", name);
  // The full path is fixed at recording time, so a dump opened later in another folder does not
  // redirect pictures still in flight.
  plat_mutex_lock(&img_lock);
  snprintf(j->path, sizeof j->path, "%s/%s", dir_now, name);
  plat_mutex_unlock(&img_lock);
  // Makes all earlier writes, such as those of the draw just recorded, visible to the copy. No
  // layout is changed: the image must already be in VK_IMAGE_LAYOUT_GENERAL.
  rc_memory_barrier(ex->cb, VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT, VK_ACCESS_2_MEMORY_WRITE_BIT,
                    VK_PIPELINE_STAGE_2_COPY_BIT, VK_ACCESS_2_TRANSFER_READ_BIT);
  // Row length and image height stay 0, which means tightly packed rows. dump_img_process relies
  // on that, and on ext holding w * h * d texels.
  VkBufferImageCopy r{};
  r.imageSubresource = {aspect, level, layer, 1};
  r.imageOffset = off;
  r.imageExtent = ext;
  rc_vkCmdCopyImageToBuffer(ex->cb, image, VK_IMAGE_LAYOUT_GENERAL, j->buf, 1, &r);
  // Makes the copied bytes available to host reads once the fence has signalled.
  rc_memory_barrier(ex->cb, VK_PIPELINE_STAGE_2_COPY_BIT, VK_ACCESS_2_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_2_HOST_BIT,
                    VK_ACCESS_2_HOST_READ_BIT);
  // Two barriers and one copy.
  ex->recorded += 3;
  png_bytes += png;
  inflight += bytes;
  // The job and its buffer now belong to the completion, so j must not be touched after this.
  vk_completion_add(ex->fence, done, j);
  return nullptr;
}

const char *copy_out(VkExec *ex, VkImage image, VkFormat vf, VkImageAspectFlags aspect, u32 level, u32 layer, u32 w,
                     u32 h, u32 d, const char *name) {
  return copy_region(ex, image, vf, aspect, level, layer, {0, 0, 0}, {w, h, d}, w, h, d, name);
}

int dump_img_open(const char *dir) {
  char path[450];
  snprintf(path, sizeof path, "%s/images.txt", dir);
  // Opened before the old file is closed: on failure the earlier folder and file stay in use.
  FILE *f = fopen(path, "w");
  if (!f) return 0;
  plat_mutex_lock(&img_lock);
  if (images_f) fclose(images_f);
  images_f = f;
  snprintf(dir_now, sizeof dir_now, "%s", dir);
  plat_mutex_unlock(&img_lock);
  // inflight is not reset, because buffers of an earlier dump may still be waiting for their
  // completion.
  png_bytes = 0;
  return 1;
}

void dump_img_close(void) {
  plat_mutex_lock(&img_lock);
  if (images_f) fclose(images_f);
  images_f = nullptr;
  plat_mutex_unlock(&img_lock);
}

// The statistics line of a job, under the lock, when images.txt is open.
void dump_img_line(const char *line) {
  plat_mutex_lock(&img_lock);
  if (images_f) {
    fputs(line, images_f);
    fflush(images_f);
  }
  plat_mutex_unlock(&img_lock);
}
