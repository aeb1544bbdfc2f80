// The game's ReadTexels and WriteTexels: a mirrored texture the GPU has not written is read and
// written in guest storage, anything else through its Vulkan image.
#include "core/base/host.h"
#include "gfx/vk/mem/wgen/vk_wgen.h"
#include "gfx/vk/tex/texels/texels_int.h"

void vk_read_texels(tex_t *t, const view_t *v, const QGXcopyRegion *r, void *dst, i64 row, i64 img) {
  Region g;
  if (!region_of(t, v, r, row, img, &g)) {
    log_limited(&n_log_read_region, "ReadTexels: invalid region %d,%d,%d %dx%dx%d (format %#x)", r->xoffset,
                r->yoffset, r->zoffset, r->width, r->height, r->depth, (unsigned)t->d.format);
    return;
  }
  u8 *buf = static_cast<u8 *>(dst);
  tex_lock_enter();
  Tex *e = entry_of(t);
  int ok = 0;
  if (e && e->pub.mirrored && !e->pub.gpu_owned) ok = storage_texels(&e->t, r, &g, buf, 0);
  else if (e) ok = image_texels(e, r, &g, buf, 0);
  if (!ok) zero_rows(&g, buf);
  tex_lock_leave();
}

void vk_write_texels(tex_t *t, const view_t *v, const QGXcopyRegion *r, const void *src, i64 row, i64 img) {
  Region g;
  if (!region_of(t, v, r, row, img, &g) || (v && (v->flags & QGX_VIEW_FORMAT) && v->format != t->d.format)) {
    log_limited(&n_log_write, "WriteTexels: invalid region %d,%d,%d %dx%dx%d or view format (format %#x)",
                r->xoffset, r->yoffset, r->zoffset, r->width, r->height, r->depth, (unsigned)t->d.format);
    return;
  }
  u8 *buf = const_cast<u8 *>(static_cast<const u8 *>(src));  // only read: the copies go one way
  tex_lock_enter();
  Tex *e = entry_of(t);
  if (tracing(t->mem))
    rt_log("vk: trace %#llx: WriteTexels %d,%d %dx%d into entry %p (mirrored %d, uploaded %d, gpu-owned %d)",
           (unsigned long long)t->mem, r->xoffset, r->yoffset, r->width, r->height, (void *)e,
           e ? e->pub.mirrored : -1, e ? e->uploaded : -1, e ? e->pub.gpu_owned : -1);
  if (e && e->pub.mirrored) {
    for (i32 z = 0; z < g.nz; z++) {
      Region one = g;
      one.nz = 1;
      QGXcopyRegion at = *r;
      at.zoffset = r->zoffset + z;
      if (!storage_texels(&e->t, &at, &one, buf + (u64)z * g.img, 1)) {
        log_limited(&n_log_write, "WriteTexels: region outside level %u of texture %#llx", g.level,
                    (unsigned long long)t->mem);
        break;
      }
    }
    vk_guest_written(t->mem, tex_storage_size(e));
    if (!e->pub.gpu_owned) {
      // The image is refreshed from storage at its next use.
      if (e->uploaded) e->wt_n++;
      tex_lock_leave();
      return;
    }
  }
  // Texels written into an image that mirrors nothing exist only there: the image holds the
  // texture's content from now on, as after a GPU write (a new description of the storage takes
  // it over instead of starting empty).
  if (e && image_texels(e, r, &g, buf, 1) && !e->pub.mirrored) e->pub.gpu_owned = 1;
  tex_lock_leave();
}

int vk_texture_read_image(tex_t *t, const view_t *v, const QGXcopyRegion *r, void *dst, i64 row, i64 img) {
  Region g;
  if (!region_of(t, v, r, row, img, &g)) return 0;
  u8 *buf = static_cast<u8 *>(dst);
  tex_lock_enter();
  Tex *e = entry_of(t);
  if (e) make_fresh(e);  // the image is read as the texture stands now: CPU writes go in first
  const int ok = e && image_texels(e, r, &g, buf, 0);
  if (!ok) zero_rows(&g, buf);
  tex_lock_leave();
  return ok;
}

u64 vk_texture_texel_span(tex_t *t, const view_t *v, const QGXcopyRegion *r, i64 row, i64 img) {
  Region g;
  return region_of(t, v, r, row, img, &g) ? region_span(&g) : 0;
}

u64 vk_texture_last_write(const tex_t *t) {
  tex_lock_enter();
  const Tex *e = entry_if_any(t);
  const u64 f = e ? e->wr_fence.load(std::memory_order_acquire) : 0;
  tex_lock_leave();
  return f;
}

void vk_texture_storage_bound_locked(VkTexImage *img) {
  tex_raise(&reinterpret_cast<Tex *>(img)->wr_fence, vk_hooks.exec_recording_fence());
}
