// The seventeen working images of one picture size: two sets of picture copy and luma pyramid
// (this picture's and the previous one's), six flow levels and three made pictures.
#include <vk_mem_alloc.h>

#include <cstring>

#include "core/base/host.h"
#include "gfx/present/fg/vk_fg_int.h"
#include "gfx/present/gfx_image_2d.h"
#include "gfx/vk/device/vk_device.h"
#include "gfx/vk/device/vk_hooks.h"
#include "gfx/vk/sync/vk_sync.h"

namespace {

// Every image can be copied out: the self-test reads the flow, the dumps the pictures.
int make(VkCtx *c, FgImg *o, int w, int h, VkFormat fmt, VkImageUsageFlags extra) {
  return gfx_image_2d(c, fmt,
                      VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_STORAGE_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT | extra,
                      (u32)w, (u32)h, &o->img, &o->alloc, &o->view)
             ? 1
             : 0;
}

int up(int v, int d) { return (v + d - 1) / d; }

}  // namespace

void fg_image_list(FgImg **out) {
  int k = 0;
  for (int i = 0; i < 2; ++i) {
    out[k++] = &g_fg.pic[i];
    out[k++] = &g_fg.lf[i];
    out[k++] = &g_fg.lq[i];
    out[k++] = &g_fg.le[i];
  }
  for (FgImg &f : g_fg.fl) out[k++] = &f;
  for (FgImg &m : g_fg.made) out[k++] = &m;
}

void fg_free_images(void) {
  VkCtx *c = vk_ctx();
  FgImg *all[kFgImages];
  fg_image_list(all);
  for (FgImg *i : all) {
    if (c && i->view) {
      vk_hooks.destroy_note((u64)i->view);
      vkDestroyImageView(c->device, i->view, nullptr);
    }
    if (c && i->img) vmaDestroyImage(c->vma, i->img, i->alloc);
    *i = FgImg{};
  }
  g_fg.w = g_fg.h = g_fg.gw = g_fg.gh = 0;
  g_fg.have_prev = 0;
}

int fg_images(int w, int h) {
  if (g_fg.w == w && g_fg.h == h && g_fg.pic[0].img) return 1;
  if (g_fg.nomem_w == w && g_fg.nomem_h == h) return 0;
  VkCtx *c = vk_ctx();
  // Earlier pictures' passes may still read the images: nothing may be in flight while they go.
  vk_queue_lock();
  vk_hooks.wait_device_idle(c->device);
  vk_queue_unlock();
  fg_free_images();
  const int gw = up(w, 16), gh = up(h, 16);
  const VkImageUsageFlags xfer = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
  int ok = !fg_seams.memory_for || fg_seams.memory_for(w, h);
  for (int i = 0; i < 2 && ok; ++i) {
    ok = make(c, &g_fg.pic[i], w, h, VK_FORMAT_R8G8B8A8_UNORM, xfer) &&
         make(c, &g_fg.lf[i], w, h, VK_FORMAT_R16_SFLOAT, 0) &&
         make(c, &g_fg.lq[i], up(w, 4), up(h, 4), VK_FORMAT_R16_SFLOAT, 0) &&
         make(c, &g_fg.le[i], gw, gh, VK_FORMAT_R16_SFLOAT, 0);
  }
  for (int i = 0; i < 6 && ok; ++i)
    ok = make(c, &g_fg.fl[i], i < 2 ? up(gw, 2) : gw, i < 2 ? up(gh, 2) : gh, VK_FORMAT_R16G16_SFLOAT, 0);
  for (int i = 0; i < 3 && ok; ++i)
    ok = make(c, &g_fg.made[i], w, h, VK_FORMAT_R8G8B8A8_UNORM, 0);
  if (!ok) {
    rt_log("vk: frame generation: no memory for its %dx%d images; off until the size changes", w, h);
    fg_free_images();
    g_fg.nomem_w = w;
    g_fg.nomem_h = h;
    return 0;
  }
  g_fg.w = w;
  g_fg.h = h;
  g_fg.gw = gw;
  g_fg.gh = gh;
  g_fg.fresh = 1;
  g_fg.nomem_w = g_fg.nomem_h = 0;
  fg_seams.image_makes++;
  rt_log("vk: frame generation: %dx%d pictures, %ux%u vectors", w, h, (unsigned)gw, (unsigned)gh);
  return 1;
}
