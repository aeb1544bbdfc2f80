// Recording entries for copies between buffers and textures, texture-to-texture copies and
// downsampling, the row stride of buffer-side copies, and texture clears. Textures are pinned
// (the record points at a stable copy of the texture record) and views and regions are copied
// into the record now.
#include <cstring>

#include "core/base/host.h"
#include "gfx/qgx/api/qgx_cmd_internal.h"
#include "gfx/qgx/api/qgx_obj.h"
#include "gfx/qgx/procs/qgx_procs.h"

namespace {

// The game's region, or an empty one when it passes none (a copy of nothing, not a read of
// address 0).
QGXcopyRegion region_at(const QGXcopyRegion *r) {
  QGXcopyRegion out{};
  if (r) memcpy(&out, r, sizeof out);
  return out;
}

// The whole first level of a pinned texture, or an empty region without one.
QGXcopyRegion whole(const tex_t *t) {
  if (!t) return QGXcopyRegion{};
  return QGXcopyRegion{0, 0, 0, (i32)t->d.width, (i32)t->d.height, 1};
}

// COPY_B2T and COPY_T2B share their payload; `src` is the buffer side in both.
void copy_bt(Cpu *c, u32 op, u64 buffer, const tex_t *tex, const view_t *view, const QGXcopyRegion *r, i32 flags) {
  auto *p = (p_copy_b2t *)cmd_rec(cmd_of(c), op, sizeof(p_copy_b2t));
  p->src = buffer;
  p->tex = cmd_tex_pin(tex);
  cmd_copy_view(&p->view, &p->has_view, view);
  p->r = region_at(r);
  p->flags = flags;
}

// x1 buffer address, x2 texture, x3 view, x4 region, w5 copy flags.
void qgx_impl_qgxCommandBufferCopyBufferToTexture(Cpu *c) {
  copy_bt(c, OP_COPY_B2T, arg_x(c, 1), arg_p<const tex_t>(c, 2), arg_p<const view_t>(c, 3),
          arg_p<const QGXcopyRegion>(c, 4), (i32)arg_x(c, 5));
}

// x1 texture, x2 view, x3 region, x4 buffer address, w5 copy flags.
void qgx_impl_qgxCommandBufferCopyTextureToBuffer(Cpu *c) {
  copy_bt(c, OP_COPY_T2B, arg_x(c, 4), arg_p<const tex_t>(c, 1), arg_p<const view_t>(c, 2),
          arg_p<const QGXcopyRegion>(c, 3), (i32)arg_x(c, 5));
}

// x1 source texture, x2 its view, x3 its region, x4 destination texture, x5 its view, x6 its
// region, w7 copy flags (recorded as passed).
void qgx_impl_qgxCommandBufferCopyTextureToTexture(Cpu *c) {
  auto *p = (p_copy_t2t *)cmd_rec(cmd_of(c), OP_COPY_T2T, sizeof(p_copy_t2t));
  p->src = cmd_tex_pin(arg_p<const tex_t>(c, 1));
  cmd_copy_view(&p->sv, &p->has_sv, arg_p<const view_t>(c, 2));
  p->sr = region_at(arg_p<const QGXcopyRegion>(c, 3));
  p->dst = cmd_tex_pin(arg_p<const tex_t>(c, 4));
  cmd_copy_view(&p->dv, &p->has_dv, arg_p<const view_t>(c, 5));
  p->dr = region_at(arg_p<const QGXcopyRegion>(c, 6));
  p->flags = (i32)arg_x(c, 7);
}

// x1 source texture, x2 destination texture: a filtered copy of one whole first level onto the
// other, without views.
void qgx_impl_qgxCommandBufferDownsample(Cpu *c) {
  auto *p = (p_copy_t2t *)cmd_rec(cmd_of(c), OP_COPY_T2T, sizeof(p_copy_t2t));
  p->src = cmd_tex_pin(arg_p<const tex_t>(c, 1));
  p->dst = cmd_tex_pin(arg_p<const tex_t>(c, 2));
  p->sr = whole(p->src);
  p->dr = whole(p->dst);
  p->flags = QGX_COPY_FLAGS_LINEAR_FILTER_BIT;
}

// x1 row stride of the buffer side of later copies.
void qgx_impl_qgxCommandBufferSetCopyRowStride(Cpu *c) {
  auto *p = (p_copy_stride *)cmd_rec(cmd_of(c), OP_COPY_STRIDE, sizeof(p_copy_stride));
  p->stride = (i64)arg_x(c, 1);
}

// x1 texture, x2 view, x3 region, x4 four 32-bit values, w5 channel mask. The values are floats
// or integers; is_uint tells the replay which.
void clear_tex(Cpu *c, u8 is_uint) {
  auto *p = (p_clear_tex *)cmd_rec(cmd_of(c), OP_CLEAR_TEX, sizeof(p_clear_tex));
  p->tex = cmd_tex_pin(arg_p<const tex_t>(c, 1));
  cmd_copy_view(&p->view, &p->has_view, arg_p<const view_t>(c, 2));
  p->is_uint = is_uint;
  p->r = region_at(arg_p<const QGXcopyRegion>(c, 3));
  p->mask = (i32)arg_x(c, 5);
  if (const void *v = arg_p<const void>(c, 4)) memcpy(p->c, v, sizeof p->c);
}

void qgx_impl_qgxCommandBufferClearTexture(Cpu *c) { clear_tex(c, 0); }
void qgx_impl_qgxCommandBufferClearTextureui(Cpu *c) { clear_tex(c, 1); }
void qgx_impl_qgxCommandBufferClearTexturei(Cpu *c) { clear_tex(c, 1); }

}  // namespace

QGX_ENTRY(qgxCommandBufferCopyBufferToTexture, qgx_impl_qgxCommandBufferCopyBufferToTexture);
QGX_ENTRY(qgxCommandBufferCopyTextureToBuffer, qgx_impl_qgxCommandBufferCopyTextureToBuffer);
QGX_ENTRY(qgxCommandBufferCopyTextureToTexture, qgx_impl_qgxCommandBufferCopyTextureToTexture);
QGX_ENTRY(qgxCommandBufferDownsample, qgx_impl_qgxCommandBufferDownsample);
QGX_ENTRY(qgxCommandBufferSetCopyRowStride, qgx_impl_qgxCommandBufferSetCopyRowStride);
QGX_ENTRY(qgxCommandBufferClearTexture, qgx_impl_qgxCommandBufferClearTexture);
QGX_ENTRY(qgxCommandBufferClearTextureui, qgx_impl_qgxCommandBufferClearTextureui);
QGX_ENTRY(qgxCommandBufferClearTexturei, qgx_impl_qgxCommandBufferClearTexturei);
