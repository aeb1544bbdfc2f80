// CPU texel copies. The back end does the copy (and the block-linear swizzling), so the entries
// only settle the strides, check the game's buffer, refuse what the back end cannot do, and give
// up the virtual core while it works: it may have to wait for the GPU.
#include <cstdint>

#include "core/base/host.h"
#include "cpu/kern_link.h"
#include "gfx/qgx/api/qgx_obj.h"
#include "gfx/qgx/api/qgx_pool.h"
#include "gfx/qgx/host/gfx.h"
#include "gfx/qgx/procs/qgx_procs.h"

namespace {

u64 ceil_div(i64 a, u32 b) { return a > 0 ? ((u64)a + b - 1) / b : 0; }

[[noreturn]] void too_large(const char *what) {
  rt_fatal("qgx: %s: the region and its strides span more than 2^63 bytes", what);
}

// a * b + c, ending the process when it does not fit in 63 bits.
i64 checked(const char *what, u64 a, u64 b, u64 c) {
  u64 r;
  if (__builtin_mul_overflow(a, b, &r) || __builtin_add_overflow(r, c, &r) || r > (u64)INT64_MAX) too_large(what);
  return (i64)r;
}

// The row and image strides of the copy (the given ones, or the tightest when 0) and the bytes of
// the game's buffer it spans: max(depth, 1) slices image bytes apart, each of the region's block
// rows (at least one) a whole row stride. All of it in checked 64-bit arithmetic: a stride near
// 2^63 must not wrap around into a small size that passes the checks.
u64 texel_strides(const tex_t *t, const QGXcopyRegion *r, const char *what, i64 *row, i64 *image) {
  u32 bw = 1, bh = 1;
  int bpb = qgx_fmt_bpb(t->d.format, &bw, &bh);
  if (bpb == 0) rt_fatal("qgx: %s: unknown format %#x", what, t->d.format);
  const i64 min_row = checked(what, ceil_div(r->width, bw), (u64)bpb, 0);
  if (*row == 0) *row = min_row;
  if (*row < min_row) rt_fatal("qgx: %s: stride smaller than the region", what);
  const u64 rows = ceil_div(r->height, bh);
  const i64 min_image = checked(what, rows, (u64)*row, 0);
  if (*image == 0) *image = min_image;
  if (*image < min_image) rt_fatal("qgx: %s: stride smaller than the region", what);
  const u64 slices = r->depth > 1 ? (u64)r->depth : 1;
  return (u64)checked(what, slices - 1, (u64)*image, (u64)checked(what, rows ? rows : 1, (u64)*row, 0));
}

void copy(Cpu *c, bool strided, bool write) {
  tex_t *t = arg_p<tex_t>(c, 0);
  const view_t *v = arg_p<const view_t>(c, 1);
  const QGXcopyRegion *r = arg_p<const QGXcopyRegion>(c, 2);
  const u64 buf = arg_x(c, 3);
  i64 row = strided ? (i64)arg_x(c, 4) : 0, image = strided ? (i64)arg_x(c, 5) : 0;
  const char *what = write ? "WriteTexels" : "ReadTexels";
  if (!r) rt_fatal("qgx: %s: no region", what);
  const u64 bytes = texel_strides(t, r, what, &row, &image);
  if (write && v && (v->flags & QGX_VIEW_FORMAT) && v->format != (u32)t->d.format)
    rt_fatal("qgx: WriteTexels: format-reinterpreting view not supported");
  // A read fills the game's buffer, a write reads it: checked here, before the back end runs.
  if (write)
    qgx_need_read("WriteTexels: buffer", buf, bytes);
  else
    qgx_need_write("ReadTexels: buffer", buf, bytes);
  int away = kern_core_away();
  if (write)
    gfx_backend()->write_texels(t, v, r, (const void *)(uintptr_t)buf, row, image);
  else
    gfx_backend()->read_texels(t, v, r, (void *)(uintptr_t)buf, row, image);
  kern_core_back(&away);
}

void read_plain(Cpu *c) { copy(c, false, false); }
void read_strided(Cpu *c) { copy(c, true, false); }
void write_plain(Cpu *c) { copy(c, false, true); }
void write_strided(Cpu *c) { copy(c, true, true); }

}  // namespace

QGX_ENTRY(qgxTextureReadTexels, read_plain);
QGX_ENTRY(qgxTextureReadTexelsStrided, read_strided);
QGX_ENTRY(qgxTextureWriteTexels, write_plain);
QGX_ENTRY(qgxTextureWriteTexelsStrided, write_strided);
