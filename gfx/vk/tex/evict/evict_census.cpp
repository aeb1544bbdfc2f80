// The census of texture images for the VRAM line: live and released entries and their own
// memory, with the kinds that hold most of it (decoded ASTC, render targets, large images).
#include "gfx/qgx/tex/qgx_tex.h"
#include "gfx/vk/tex/evict/evict_int.h"
#include "gfx/vk/tex/evict/vk_tex_evict.h"

namespace {

constexpr u64 kBig = 64ull << 20;
constexpr VkImageUsageFlags kTarget = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT;

void count_live(const Tex *e, u64 b, VkTexCensus *s) {
  s->live++;
  if (e->alloc) s->own_live++;
  s->bytes_live += b;
  const i32 fmt = e->t.d.format;
  if (fmt >= QGX_FORMAT_ASTC_FIRST && fmt <= QGX_FORMAT_ASTC_LAST) {
    if (b) {
      s->astc_bytes += b;
      s->astc_n++;
      if (!e->f.astc_bc7) s->astc_rgba_bytes += b;  // kept as decoded RGBA, not encoded again
    }
  } else if (e->pub.usage & kTarget) {
    s->target_bytes += b;
    s->target_n++;
  }
  if (b > kBig) s->big_bytes += b;
}

}  // namespace

void vk_texture_census(VkTexCensus *s) {
  *s = VkTexCensus{};
  tex_lock_enter();
  const qgx_hmap &m = tex_reg.by_key;
  for (u32 i = 0; i < m.cap; i++) {
    const auto *e = static_cast<const Tex *>(m.vals[i]);
    if (!e) continue;
    const u64 b = own_bytes(e);
    if (!e->released) {
      count_live(e, b, s);
      continue;
    }
    s->released++;
    if (e->alloc) s->own_released++;
    s->bytes_released += b;
  }
  tex_lock_leave();
}
