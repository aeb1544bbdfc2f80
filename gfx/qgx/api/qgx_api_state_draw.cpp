// Recording entries for draws and compute dispatches. The indirect forms record only the
// addresses of their arguments; the submit takes a copy of them where it can.
#include <atomic>

#include "core/base/host.h"
#include "gfx/qgx/api/qgx_api_state_draw_int.h"
#include "gfx/qgx/api/qgx_cmd_internal.h"
#include "gfx/qgx/api/qgx_obj.h"
#include "gfx/qgx/procs/qgx_procs.h"

namespace {

// Mesh-task statistics, kept only while the trace item "perf" is on: how many task groups the
// game's mesh draws launch, one line per 2000 draws.
constexpr u64 kMeshLine = 2000;
std::atomic<u64> mesh_n, mesh_sum, mesh_max;

void mesh_note(u64 count) {
  mesh_sum.fetch_add(count, std::memory_order_relaxed);
  u64 m = mesh_max.load(std::memory_order_relaxed);
  while (count > m && !mesh_max.compare_exchange_weak(m, count, std::memory_order_relaxed)) {
  }
  u64 n = mesh_n.fetch_add(1, std::memory_order_relaxed) + 1;
  // Only the call that takes the count back to 0 writes the line.
  if (n < kMeshLine || !mesh_n.compare_exchange_strong(n, 0, std::memory_order_relaxed)) return;
  const u64 sum = mesh_sum.exchange(0, std::memory_order_relaxed), max = mesh_max.exchange(0, std::memory_order_relaxed);
  rt_log("qgx: DrawMeshTasks: 2000 draws, task groups avg %.1f max %llu", (double)sum / (double)kMeshLine,
         (unsigned long long)max);
}

// ---- Array and indexed draws ----

// w1 primitive, w2 first vertex, w3 count, w4 base instance, w5 instances; no instances, no draw.
void qgx_impl_qgxCommandBufferDrawArraysInstanced(Cpu *c) {
  const i32 instances = (i32)arg_x(c, 5);
  if (instances <= 0) return;
  auto *p = (p_draw *)cmd_rec(cmd_of(c), OP_DRAW, sizeof(p_draw));
  p->prim = (i32)arg_x(c, 1);
  p->first = (i32)arg_x(c, 2);
  p->count = (i32)arg_x(c, 3);
  p->base_instance = (i32)arg_x(c, 4);
  p->instances = instances;
}

// The indexed draws: w1 primitive, w2 index type, w3 count, x4 index data; hw is the console's
// size of the command.
void draw_idx(Cpu *c, i32 base_vertex, i32 base_instance, i32 instances, u64 hw) {
  cmd_t *o = cmd_of(c);
  auto *p = (p_draw_idx *)cmd_rec(o, OP_DRAW_IDX, sizeof(p_draw_idx));
  p->prim = (i32)arg_x(c, 1);
  p->itype = (i32)arg_x(c, 2);
  p->count = (i32)arg_x(c, 3);
  p->base_vertex = base_vertex;
  p->base_instance = base_instance;
  p->instances = instances;
  p->ibuf = arg_x(c, 4);
  cmd_hw_fix(o, hw);
}

void qgx_impl_qgxCommandBufferDrawElements(Cpu *c) { draw_idx(c, 0, 0, 1, 48); }

// w5 base vertex.
void qgx_impl_qgxCommandBufferDrawElementsBaseVertex(Cpu *c) { draw_idx(c, (i32)arg_x(c, 5), 0, 1, 44); }

// w5 base vertex, w6 base instance, w7 instances. As with the array form, a draw of no instances
// (or a negative count, which a replay would read as billions) is not recorded.
void qgx_impl_qgxCommandBufferDrawElementsInstanced(Cpu *c) {
  const i32 instances = (i32)arg_x(c, 7);
  if (instances <= 0) return;
  draw_idx(c, (i32)arg_x(c, 5), (i32)arg_x(c, 6), instances, 44);
}

// ---- Indirect draws ----

// One DRAW_IDX_IND; itype -1 and ibuf 0 for the array forms, count, max and stride 0 for the
// single forms.
void draw_ind(Cpu *c, i32 itype, u64 ibuf, u64 ind, u64 count, i32 max, i32 stride) {
  auto *p = (p_draw_idx_ind *)cmd_rec(cmd_of(c), OP_DRAW_IDX_IND, sizeof(p_draw_idx_ind));
  p->prim = (i32)arg_x(c, 1);
  p->itype = itype;
  p->ibuf = ibuf;
  p->ind = ind;
  p->count = count;
  p->max = max;
  p->stride = stride;
}

// w1 primitive, x2 arguments.
void qgx_impl_qgxCommandBufferDrawArraysIndirect(Cpu *c) { draw_ind(c, -1, 0, arg_x(c, 2), 0, 0, 0); }

// w1 primitive, w2 index type, x3 index data, x4 arguments.
void qgx_impl_qgxCommandBufferDrawElementsIndirect(Cpu *c) {
  draw_ind(c, (i32)arg_x(c, 2), arg_x(c, 3), arg_x(c, 4), 0, 0, 0);
}

// w1 primitive, x2 arguments, x3 draw count, w4 maximum draws, w5 stride.
void qgx_impl_qgxCommandBufferMultiDrawArraysIndirectCount(Cpu *c) {
  draw_ind(c, -1, 0, arg_x(c, 2), arg_x(c, 3), (i32)arg_x(c, 4), (i32)arg_x(c, 5));
}

// w1 primitive, w2 index type, x3 index data, x4 arguments, x5 draw count, w6 maximum, w7 stride.
void qgx_impl_qgxCommandBufferMultiDrawElementsIndirectCount(Cpu *c) {
  draw_ind(c, (i32)arg_x(c, 2), arg_x(c, 3), arg_x(c, 4), arg_x(c, 5), (i32)arg_x(c, 6), (i32)arg_x(c, 7));
}

// ---- Mesh tasks and compute ----

// w1 first task group, w2 count; nothing for a count of 0 or less.
void qgx_impl_qgxCommandBufferDrawMeshTasks(Cpu *c) {
  const i32 count = (i32)arg_x(c, 2);
  if (count <= 0) return;
  auto *p = (p_draw_mesh *)cmd_rec(cmd_of(c), OP_DRAW_MESH, sizeof(p_draw_mesh));
  p->first = (i32)arg_x(c, 1);
  p->count = count;
  if (rt_trace & RT_TRACE_PERF) mesh_note((u64)count);
}

// w1, w2, w3 group counts. The caller's return address names the dispatch in the replay's
// diagnostics.
void qgx_impl_qgxCommandBufferDispatchCompute(Cpu *c) {
  auto *p = (p_dispatch *)cmd_rec(cmd_of(c), OP_DISPATCH, sizeof(p_dispatch));
  p->x = (i32)arg_x(c, 1);
  p->y = (i32)arg_x(c, 2);
  p->z = (i32)arg_x(c, 3);
  p->caller = c->x[30];
}

// x1 address of the group counts.
void qgx_impl_qgxCommandBufferDispatchComputeIndirect(Cpu *c) {
  auto *p = (p_dispatch_ind *)cmd_rec(cmd_of(c), OP_DISPATCH_IND, sizeof(p_dispatch_ind));
  p->ind = arg_x(c, 1);
  p->caller = c->x[30];
}

}  // namespace

QgxMeshStats qgx_mesh_stats(void) {
  return QgxMeshStats{mesh_n.load(std::memory_order_relaxed), mesh_sum.load(std::memory_order_relaxed),
                      mesh_max.load(std::memory_order_relaxed)};
}

void qgx_mesh_stats_reset(void) {
  mesh_n.store(0, std::memory_order_relaxed);
  mesh_sum.store(0, std::memory_order_relaxed);
  mesh_max.store(0, std::memory_order_relaxed);
}

QGX_ENTRY(qgxCommandBufferDrawArraysInstanced, qgx_impl_qgxCommandBufferDrawArraysInstanced);
QGX_ENTRY(qgxCommandBufferDrawElements, qgx_impl_qgxCommandBufferDrawElements);
QGX_ENTRY(qgxCommandBufferDrawElementsBaseVertex, qgx_impl_qgxCommandBufferDrawElementsBaseVertex);
QGX_ENTRY(qgxCommandBufferDrawElementsInstanced, qgx_impl_qgxCommandBufferDrawElementsInstanced);
QGX_ENTRY(qgxCommandBufferDrawArraysIndirect, qgx_impl_qgxCommandBufferDrawArraysIndirect);
QGX_ENTRY(qgxCommandBufferDrawElementsIndirect, qgx_impl_qgxCommandBufferDrawElementsIndirect);
QGX_ENTRY(qgxCommandBufferMultiDrawArraysIndirectCount, qgx_impl_qgxCommandBufferMultiDrawArraysIndirectCount);
QGX_ENTRY(qgxCommandBufferMultiDrawElementsIndirectCount, qgx_impl_qgxCommandBufferMultiDrawElementsIndirectCount);
QGX_ENTRY(qgxCommandBufferDrawMeshTasks, qgx_impl_qgxCommandBufferDrawMeshTasks);
QGX_ENTRY(qgxCommandBufferDispatchCompute, qgx_impl_qgxCommandBufferDispatchCompute);
QGX_ENTRY(qgxCommandBufferDispatchComputeIndirect, qgx_impl_qgxCommandBufferDispatchComputeIndirect);
