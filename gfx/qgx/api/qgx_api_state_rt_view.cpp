// Recording entries for viewports, scissors and depth ranges. The stream holds up to 16
// viewports but only one scissor and one depth range: the array forms record their element 0
// when the array starts at 0 and report, once per process, a later element that differs from it.
#include <atomic>
#include <cstring>

#include "gfx/qgx/api/qgx_api_state_rt.h"
#include "gfx/qgx/api/qgx_cmd_internal.h"
#include "gfx/qgx/procs/qgx_procs.h"

using namespace qgx_rt;

namespace {

constexpr i64 kMaxViewports = 16;

// first and n as the game passed them fit [0, 16]; summed wide, so no sum wraps into range.
bool in_range(i32 first, i32 n) { return first >= 0 && n >= 0 && (i64)first + n <= kMaxViewports; }

std::atomic<bool> said_scissor, said_range;

// w1 first, w2 count, x3 {x, y, width, height} floats per viewport. Out of range: logged, nothing
// recorded.
void qgx_impl_qgxCommandBufferSetViewports(Cpu *c) {
  const i32 first = w(c, 1), n = w(c, 2);
  if (!in_range(first, n)) {
    rt_log("qgx: SetViewports first %d n %d", first, n);
    return;
  }
  const float *v = n > 0 ? need<float>(c, 3, "SetViewports", "viewport array") : nullptr;
  auto *p = (p_viewports *)cmd_rec(cmd_of(c), OP_VIEWPORTS, sizeof(p_viewports));
  p->first = first;
  p->n = n;
  for (i32 k = 0; k < n; ++k) memcpy(p->v[k], v + 4 * k, 4 * sizeof(float));
}

// w1 x, w2 y, w3 width, w4 height as integers: viewport 0 alone.
void qgx_impl_qgxCommandBufferSetViewport(Cpu *c) {
  auto *p = (p_viewports *)cmd_rec(cmd_of(c), OP_VIEWPORTS, sizeof(p_viewports));
  p->first = 0;
  p->n = 1;
  for (int k = 0; k < 4; ++k) p->v[0][k] = (float)w(c, 1 + k);
}

void qgx_impl_qgxCommandBufferSetScissor(Cpu *c) {
  auto *p = (p_scissor *)cmd_rec(cmd_of(c), OP_SCISSOR, sizeof(p_scissor));
  p->x = w(c, 1);
  p->y = w(c, 2);
  p->w = w(c, 3);
  p->h = w(c, 4);
}

// w1 first, w2 count, x3 {x, y, width, height} per scissor. Out of range ends the process: a
// scissor the replay cannot place would silently clip the wrong pixels.
void qgx_impl_qgxCommandBufferSetScissors(Cpu *c) {
  const i32 first = w(c, 1), n = w(c, 2);
  if (!in_range(first, n)) rt_fatal("qgx: SetScissors first %d n %d", first, n);
  if (n == 0) return;
  const p_scissor *s = need<p_scissor>(c, 3, "SetScissors", "scissor array");
  for (i32 k = 1; k < n; ++k) {
    if (memcmp(&s[k], &s[0], sizeof s[0]) != 0) {
      if (first_time(said_scissor))
        rt_log("qgx: SetScissors: differing scissor %d ignored (single-scissor replay)", first + k);
      break;
    }
  }
  if (first != 0) return;
  auto *p = (p_scissor *)cmd_rec(cmd_of(c), OP_SCISSOR, sizeof(p_scissor));
  *p = s[0];
}

void qgx_impl_qgxCommandBufferSetDepthRange(Cpu *c) {
  auto *p = (p_depth_range *)cmd_rec(cmd_of(c), OP_DEPTH_RANGE, sizeof(p_depth_range));
  p->n = arg_s(c, 0);
  p->f = arg_s(c, 1);
}

// w1 first, w2 count, x3 {near, far} per range; as SetScissors.
void qgx_impl_qgxCommandBufferSetDepthRanges(Cpu *c) {
  const i32 first = w(c, 1), n = w(c, 2);
  if (!in_range(first, n)) rt_fatal("qgx: SetDepthRanges first %d n %d", first, n);
  if (n == 0) return;
  const p_depth_range *r = need<p_depth_range>(c, 3, "SetDepthRanges", "range array");
  for (i32 k = 1; k < n; ++k) {
    if (!(r[k].n == r[0].n && r[k].f == r[0].f)) {
      if (first_time(said_range))
        rt_log("qgx: SetDepthRanges: differing range %d ignored (single-range replay)", first + k);
      break;
    }
  }
  if (first != 0) return;
  auto *p = (p_depth_range *)cmd_rec(cmd_of(c), OP_DEPTH_RANGE, sizeof(p_depth_range));
  *p = r[0];
}

}  // namespace

QGX_ENTRY(qgxCommandBufferSetViewports, qgx_impl_qgxCommandBufferSetViewports);
QGX_ENTRY(qgxCommandBufferSetViewport, qgx_impl_qgxCommandBufferSetViewport);
QGX_ENTRY(qgxCommandBufferSetScissor, qgx_impl_qgxCommandBufferSetScissor);
QGX_ENTRY(qgxCommandBufferSetScissors, qgx_impl_qgxCommandBufferSetScissors);
QGX_ENTRY(qgxCommandBufferSetDepthRange, qgx_impl_qgxCommandBufferSetDepthRange);
QGX_ENTRY(qgxCommandBufferSetDepthRanges, qgx_impl_qgxCommandBufferSetDepthRanges);
