// Which view formats a render-target view may use on an image, and the control pipe's report of
// the images behind a guest address.
#include "core/base/host.h"
#include "gfx/vk/device/vk_device.h"
#include "gfx/vk/mem/pool/vk_pool.h"
#include "gfx/vk/tex/image/tex_image_int.h"
#include "gfx/vk/tex/image/vk_tex_image.h"

namespace {
// Picks a view format that an image permits, and logs what is known of the textures at a guest
// address. The format choice reads only the image record. The report walks the whole key map with
// the texture lock held, so entries stay put while it asks Vulkan and the memory code about them.
// The test reset clears the state of image creation along with this file's own log flag.
std::atomic<int> g_view_logged;
}

VkFormat vk_texture_view_format(const VkTexImage *img, VkFormat want) {
  // An image created with a format list may only be viewed in the listed formats. One without a
  // list takes any wanted format here; a twin of 0 means there is no second format to match.
  if (!img->listed || want == img->format || (img->twin && want == img->twin)) return want;
  // The exchange lets a single caller log, even when several threads get here together.
  if (!g_view_logged.exchange(1))
    rt_log("vk: a target view of format %d over an image listing %d and %d: the image's own format", (int)want,
           (int)img->format, (int)img->twin);
  return img->format;
}

void vk_texture_report(u64 addr) {
  VkCtx *c = vk_ctx();
  tex_lock_enter();
  int listed = 0, over_all = 0;
  const qgx_hmap &m = tex_reg.by_key;
  // Without a device context the loop is skipped and the summary still appears, with zero counts.
  for (u32 i = 0; c && i < m.cap; i++) {
    const Tex *e = static_cast<const Tex *>(m.vals[i]);
    if (!e || !e->pub.image) continue;
    VkMemoryRequirements req;
    vkGetImageMemoryRequirements(c->device, e->pub.image, &req);
    const u64 size = tex_storage_size(e);
    const bool over = e->pub.bound && req.size > size;
    over_all += over;
    // An oversized image is matched over all the bytes it needs: with 0x10000 bytes of storage and
    // 0x12000 required, an address 0x11000 past the start still matches.
    const u64 end = e->key.addr + (over ? req.size : size);
    const bool match = addr ? (addr >= e->key.addr && addr < end) : over;
    // Matches beyond the 64th are counted but not printed, so the summary can name more textures
    // than there are lines.
    if (!match || ++listed > 64) continue;
    u64 p0 = 0, p1 = 0;
    // The last byte, not the end, is translated, since the end may lie outside the mapping; a size
    // of 0 falls back to the first byte.
    const u64 last = e->key.addr + (size ? size - 1 : 0);
    if (!vk_mem_virt_phys(e->key.addr, &p0) || !vk_mem_virt_phys(last, &p1)) p0 = p1 = 0;
    VkMemSpan span;
    const int one = vk_mem_resolve(e->key.addr, size, &span);
    rt_log("ctl: tex %#llx fmt %#x %ux%ux%u levels %u: qgx %#llx bytes, vulkan %#llx (%s)%s%s%s%s phys %#llx..%#llx%s",
           (unsigned long long)e->key.addr, (unsigned)e->key.d.format, e->key.d.width, e->key.d.height,
           e->key.d.depth, e->key.d.levels, (unsigned long long)size, (unsigned long long)req.size,
           e->pub.bound ? "in pool memory" : "own memory", e->pub.gpu_owned ? ", gpu" : "",
           e->pub.mirrored ? ", mirrored" : "", e->released ? ", released" : "", e->sparse ? ", sparse" : "",
           (unsigned long long)p0, (unsigned long long)p1, one ? ", one contiguous span" : ", not one span");
  }
  rt_log("ctl: tex %#llx: %d textures listed; %d pool-bound images larger than their storage",
         (unsigned long long)addr, listed, over_all);
  tex_lock_leave();
}

void tex_image_test_reset(void) {
  tex_image_settings_reset();
  usage_cache_reset();
  bc1_census_reset();
  failure_census_reset();
  tex_image_test_fail(0);
  g_view_logged.store(0);
}
