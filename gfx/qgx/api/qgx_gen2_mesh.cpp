// Mesh-task draws other than the plain one: nothing is recorded. Each skipped draw is counted in
// the graphics statistics, so a frame that lost geometry shows it there even after the log has
// gone quiet; the log names the first few.
#include <atomic>

#include "core/base/host.h"
#include "gfx/qgx/host/gfx.h"
#include "gfx/qgx/procs/qgx_procs.h"

namespace {

constexpr u64 kLoggedSkips = 8;  // skipped draws that get a log line, over all the entries
std::atomic<u64> seen{0};

void mesh_skipped(const char *short_name) {
  __atomic_fetch_add(&gfx_counters.draws_skipped, 1, __ATOMIC_RELAXED);
  if (seen.fetch_add(1, std::memory_order_relaxed) + 1 <= kLoggedSkips)
    rt_log("qgx2: %s skipped (mesh shaders not supported yet)", short_name);
}

#define QGX2_MESH_SKIPPED(name, short_name) \
  void qgx_impl_##name(Cpu *) { mesh_skipped(short_name); }

QGX2_MESH_SKIPPED(qgxCommandBufferDrawMeshTasks3D, "DrawMeshTasks3D")
QGX2_MESH_SKIPPED(qgxCommandBufferDrawMeshTasksIndirect, "DrawMeshTasksIndirect")
QGX2_MESH_SKIPPED(qgxCommandBufferDrawMeshTasks3DIndirect, "DrawMeshTasks3DIndirect")
QGX2_MESH_SKIPPED(qgxCommandBufferMultiDrawMeshTasksIndirect, "MultiDrawMeshTasksIndirect")
QGX2_MESH_SKIPPED(qgxCommandBufferMultiDrawMeshTasks3DIndirect, "MultiDrawMeshTasks3DIndirect")
QGX2_MESH_SKIPPED(qgxCommandBufferMultiDrawMeshTasksIndirectCount, "MultiDrawMeshTasksIndirectCount")
QGX2_MESH_SKIPPED(qgxCommandBufferMultiDrawMeshTasks3DIndirectCount, "MultiDrawMeshTasks3DIndirectCount")

}  // namespace

QGX_ENTRY(qgxCommandBufferDrawMeshTasks3D, qgx_impl_qgxCommandBufferDrawMeshTasks3D);
QGX_ENTRY(qgxCommandBufferDrawMeshTasksIndirect, qgx_impl_qgxCommandBufferDrawMeshTasksIndirect);
QGX_ENTRY(qgxCommandBufferDrawMeshTasks3DIndirect, qgx_impl_qgxCommandBufferDrawMeshTasks3DIndirect);
QGX_ENTRY(qgxCommandBufferMultiDrawMeshTasksIndirect, qgx_impl_qgxCommandBufferMultiDrawMeshTasksIndirect);
QGX_ENTRY(qgxCommandBufferMultiDrawMeshTasks3DIndirect, qgx_impl_qgxCommandBufferMultiDrawMeshTasks3DIndirect);
QGX_ENTRY(qgxCommandBufferMultiDrawMeshTasksIndirectCount, qgx_impl_qgxCommandBufferMultiDrawMeshTasksIndirectCount);
QGX_ENTRY(qgxCommandBufferMultiDrawMeshTasks3DIndirectCount, qgx_impl_qgxCommandBufferMultiDrawMeshTasks3DIndirectCount);
