// Command-buffer settings the replay does not reproduce. They append nothing; the first call
// that asks for something other than the default says so once per process, so a picture that
// differs from the console's can be traced to its cause.
#include <atomic>

#include "gfx/qgx/api/qgx_api_state_rt.h"
#include "gfx/qgx/procs/qgx_procs.h"

using namespace qgx_rt;

namespace {

std::atomic<bool> said_line, said_conservative, said_sample_mask, said_bounds, said_provoking;

// v0 width: only 1-pixel lines are drawn (a NaN is not 1 either).
void qgx_impl_qgxCommandBufferSetLineWidth(Cpu *c) {
  const float width = arg_s(c, 0);
  if (!(width == 1.0f) && first_time(said_line))
    rt_log("qgx: SetLineWidth %g: lines are drawn 1 pixel wide", (double)width);
}

// x1 boolean.
void qgx_impl_qgxCommandBufferSetConservativeRasterEnable(Cpu *c) {
  if (boolean(c, 1) && first_time(said_conservative))
    rt_log("qgx: conservative rasterisation requested: drawn normally");
}

// w1 mask: all 16 samples on is the only mask drawn.
void qgx_impl_qgxCommandBufferSetSampleMask(Cpu *c) {
  const u32 mask = (u32)arg_x(c, 1);
  if ((mask & 0xFFFF) != 0xFFFF && first_time(said_sample_mask))
    rt_log("qgx: SetSampleMask %#x: fixed-function sample mask not applied", mask);
}

// x1 boolean enable, v0 min, v1 max: bounds that cover all of [0, 1] drop nothing anyway.
void qgx_impl_qgxCommandBufferSetDepthBounds(Cpu *c) {
  const float lo = arg_s(c, 0), hi = arg_s(c, 1);
  if (boolean(c, 1) && (lo > 0.0f || hi < 1.0f) && first_time(said_bounds))
    rt_log("qgx: SetDepthBounds [%g, %g]: depth-bounds test not applied (fragments outside the range are kept)",
           (double)lo, (double)hi);
}

// w1 mode: 0, the default, is what the replay draws.
void qgx_impl_qgxCommandBufferSetProvokingVertexMode(Cpu *c) {
  const i32 mode = w(c, 1);
  if (mode != 0 && first_time(said_provoking))
    rt_log("qgx: SetProvokingVertexMode %d: provoking-vertex conversion not implemented", mode);
}

}  // namespace

QGX_ENTRY(qgxCommandBufferSetLineWidth, qgx_impl_qgxCommandBufferSetLineWidth);
QGX_ENTRY(qgxCommandBufferSetConservativeRasterEnable, qgx_impl_qgxCommandBufferSetConservativeRasterEnable);
QGX_ENTRY(qgxCommandBufferSetSampleMask, qgx_impl_qgxCommandBufferSetSampleMask);
QGX_ENTRY(qgxCommandBufferSetDepthBounds, qgx_impl_qgxCommandBufferSetDepthBounds);
QGX_ENTRY(qgxCommandBufferSetProvokingVertexMode, qgx_impl_qgxCommandBufferSetProvokingVertexMode);
