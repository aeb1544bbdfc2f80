// --probe-framegen: the frame generator outside the game on two pictures of the tester's
// (KZV_FG_PROBE holds a.rgba and b.rgba): the made middle picture goes to mid.png, the flow of
// every pyramid level to flow.bin, then one made frame a game frame is timed. Everything runs
// through the upload batch, without the present thread, and must leave no validation messages.
#include <vk_mem_alloc.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/base/cfg.h"
#include "core/diag/diag_png.h"
#include "gfx/present/fg/vk_fg.h"
#include "gfx/vk/device/vk_device.h"
#include "gfx/vk/mem/upload/vk_upload.h"
#include "gfx/vk/rec/vk_rec.h"
#include "platform/plat_clock.h"
#include "platform/plat_file.h"
#include "probes/fg_probe_int.h"
#include "probes/probe_vk.h"
#include "probes/probes.h"

namespace {

struct Pic {
  char *bytes = nullptr;
  FgProbePicture p{};
  ~Pic() { free(bytes); }
};

bool read_pic(const char *dir, const char *name, Pic *out) {
  char path[4096];
  snprintf(path, sizeof path, "%s/%s", dir, name);
  u64 n = 0;
  out->bytes = plat_file_read(path, &n);
  return out->bytes && fg_probe_picture((const u8 *)out->bytes, n, &out->p);
}

// The picture in an image of its own in GENERAL layout, through a staging buffer of the batch.
bool upload(const FgProbePicture &p, ProbeImage *o) {
  if (!probe_image(VK_FORMAT_R8G8B8A8_UNORM, p.w, p.h, 1, o)) return false;
  const u64 n = (u64)p.w * p.h * 4;
  VkBuffer staging = VK_NULL_HANDLE;
  void *map = nullptr;
  VkCommandBuffer cb = vk_upload_begin_staging(n, &staging, &map);
  memcpy(map, p.px, n);
  probe_to_general(cb, &o->image, 1);
  VkBufferImageCopy r{};
  r.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  r.imageExtent = {p.w, p.h, 1};
  rc_vkCmdCopyBufferToImage(cb, staging, o->image, VK_IMAGE_LAYOUT_GENERAL, 1, &r);
  rc_memory_barrier(cb, VK_PIPELINE_STAGE_2_ALL_TRANSFER_BIT, VK_ACCESS_2_TRANSFER_WRITE_BIT,
                    VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT, VK_ACCESS_2_MEMORY_READ_BIT);
  vk_upload_end();
  vk_upload_flush(1);
  return true;
}

// The generation for one game picture with `made` pictures asked for; with rb the first picture
// produced is copied into it. The submit-and-wait time in *ms. The number of pictures produced.
int frame(VkImage src, u32 w, u32 h, int made, const ProbeBuffer *rb, double *ms) {
  VkImage pics[4];
  int ow = 0, oh = 0;
  VkCommandBuffer cb = vk_upload_begin();
  const int n = vk_fg_record(cb, src, (int)w, (int)h, nullptr, made, pics, &ow, &oh);
  if (n > 0 && rb) {
    rc_memory_barrier(cb, VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT, VK_ACCESS_2_MEMORY_WRITE_BIT,
                      VK_PIPELINE_STAGE_2_ALL_TRANSFER_BIT, VK_ACCESS_2_TRANSFER_READ_BIT);
    VkBufferImageCopy r{};
    r.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    r.imageExtent = {(u32)ow, (u32)oh, 1};
    rc_vkCmdCopyImageToBuffer(cb, pics[0], VK_IMAGE_LAYOUT_GENERAL, rb->buf, 1, &r);
    rc_memory_barrier(cb, VK_PIPELINE_STAGE_2_ALL_TRANSFER_BIT, VK_ACCESS_2_TRANSFER_WRITE_BIT,
                      VK_PIPELINE_STAGE_2_HOST_BIT, VK_ACCESS_2_HOST_READ_BIT);
  }
  vk_upload_end();
  const u64 t0 = plat_now_ns();
  vk_upload_flush(1);
  if (ms) *ms = (double)(plat_now_ns() - t0) / 1e6;
  return n;
}

// Every flow level into rb at level x gw x gh x 4 (rows of gw texels); false without flow.
bool read_flow(const ProbeBuffer &rb, u32 *gw_out, u32 *gh_out) {
  int gw = 0, gh = 0;
  if (!vk_fg_flow(5, &gw, &gh)) return false;
  VkCommandBuffer cb = vk_upload_begin();
  rc_memory_barrier(cb, VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT, VK_ACCESS_2_MEMORY_WRITE_BIT,
                    VK_PIPELINE_STAGE_2_ALL_TRANSFER_BIT, VK_ACCESS_2_TRANSFER_READ_BIT);
  for (int l = 0; l < 6; ++l) {
    int lw = 0, lh = 0;
    VkImage img = vk_fg_flow(l, &lw, &lh);
    VkBufferImageCopy r{};
    r.bufferOffset = (u64)l * gw * gh * 4;
    r.bufferRowLength = (u32)gw;
    r.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    r.imageExtent = {(u32)lw, (u32)lh, 1};
    rc_vkCmdCopyImageToBuffer(cb, img, VK_IMAGE_LAYOUT_GENERAL, rb.buf, 1, &r);
  }
  rc_memory_barrier(cb, VK_PIPELINE_STAGE_2_ALL_TRANSFER_BIT, VK_ACCESS_2_TRANSFER_WRITE_BIT,
                    VK_PIPELINE_STAGE_2_HOST_BIT, VK_ACCESS_2_HOST_READ_BIT);
  vk_upload_end();
  vk_upload_flush(1);
  *gw_out = (u32)gw;
  *gh_out = (u32)gh;
  return true;
}

void write_flow(const char *dir, const ProbeBuffer &rb, u32 gw, u32 gh) {
  char path[4096];
  snprintf(path, sizeof path, "%s/flow.bin", dir);
  FILE *f = fopen(path, "wb");
  if (!f) return;
  const u32 head[2] = {gw, gh};
  fwrite(head, 4, 2, f);
  fwrite(rb.map, 4, (size_t)gw * gh * 6, f);
  fclose(f);
}

int failed(const char *what) {
  printf("probe-framegen: FAILED (%s, %ld validation errors)\n", what, (long)vk_validation_errors_total());
  return 1;
}

}  // namespace

int probe_framegen(void) {
  const char *dir = cfg_get("KZV_FG_PROBE");
  if (!dir || !*dir) {
    printf("probe-framegen: FAIL set KZV_FG_PROBE to a folder with a.rgba and b.rgba\n");
    return 1;
  }
  Pic a, b;
  if (!read_pic(dir, "a.rgba", &a) || !read_pic(dir, "b.rgba", &b) || a.p.w != b.p.w || a.p.h != b.p.h) {
    printf("probe-framegen: FAIL no two pictures of the same size in %s\n", dir);
    return 1;
  }
  if (!vk_init()) {
    printf("probe-framegen: FAIL vk_init\n");
    return 1;
  }
  const u32 w = a.p.w, h = a.p.h;
  ProbeImage ia, ib;
  if (!upload(a.p, &ia) || !upload(b.p, &ib)) {
    printf("probe-framegen: FAIL upload\n");
    return 1;
  }
  // Large enough for the made picture and for the six flow levels of a picture of any size.
  const u64 gw = (w + 15) / 16, gh = (h + 15) / 16;
  const ProbeBuffer rb = probe_buffer(std::max((u64)w * h * 4, gw * gh * 4 * 6));
  if (!rb.buf) {
    printf("probe-framegen: FAIL readback\n");
    return 1;
  }
  if (frame(ia.image, w, h, 0, nullptr, nullptr) != 1 || frame(ib.image, w, h, 1, &rb, nullptr) != 2)
    return failed("a frame failed");

  char mid[4096], err[256];
  snprintf(mid, sizeof mid, "%s/mid.png", dir);
  probe_buffer_invalidate(rb);
  if (!diag_png_write(mid, rb.map, w, h, err, sizeof err)) printf("probe-framegen: %s not written: %s\n", mid, err);
  u32 fw = 0, fh = 0;
  if (read_flow(rb, &fw, &fh)) {
    probe_buffer_invalidate(rb);
    write_flow(dir, rb, fw, fh);
  }

  double sum = 0, best = 1e30;
  int bad = 0;
  for (int run = 0; run < 20; ++run) {
    double ms = 0;
    if (frame(run % 2 ? ib.image : ia.image, w, h, 1, nullptr, &ms) != 2) {
      bad = 1;
      break;
    }
    sum += ms;
    best = std::min(best, ms);
  }
  printf("probe-framegen: %ux%u on %s: %.2f ms a game frame with one made frame (mean of 20, best %.2f), %s\n", w, h,
         vk_ctx()->props.deviceName, sum / 20, best, mid);
  const long errors = (long)vk_validation_errors_total();
  if (bad || errors) {
    printf("probe-framegen: FAILED (%s, %ld validation errors)\n", bad ? "a frame failed" : "frames made", errors);
    return 1;
  }
  printf("probe-framegen: passed\n");
  return 0;
}
