// DRAW_MESH: a native task and mesh draw where the device has mesh shaders, else the compute path.
#include <atomic>

#include "core/base/cfg.h"
#include "core/base/host.h"
#include "gfx/vk/device/vk_device.h"
#include "gfx/vk/exec/draw/draw_int.h"
#include "gfx/vk/rec/vk_rec.h"

namespace {

// Replays a mesh draw through the compute path when vk_mesh_cs_on says so, and otherwise through
// the device's own mesh draw entry. The skip knob is tested before either: 1 drops every mesh
// draw, 2 only those where rt_ab() is non-zero.
int mesh_skip_knob(void) {
  static const int k = rt_knob("MESH_SKIP", "0");
  return k;
}

// The seam is asked on every call, but the device lookup runs once and its result is kept, null
// included. It must therefore not run before the device exists.
PFN_vkCmdDrawMeshTasksEXT mesh_fn(void) {
  if (draw_seams.draw_mesh) return draw_seams.draw_mesh;
  static const PFN_vkCmdDrawMeshTasksEXT fn = [] {
    VkCtx *c = vk_ctx();
    return c && c->device ? (PFN_vkCmdDrawMeshTasksEXT)vkGetDeviceProcAddr(c->device, "vkCmdDrawMeshTasksEXT")
                          : nullptr;
  }();
  return fn;
}

std::atomic<int> first_logged;

}  // namespace

void op_draw_mesh(VkExec *ex, const p_draw_mesh *p) {
  const int skip = mesh_skip_knob();
  if (skip == 1 || (skip == 2 && rt_ab())) return;
  if (vk_mesh_cs_on()) {
    op_draw_mesh_cs(ex, p);
    return;
  }
  PFN_vkCmdDrawMeshTasksEXT fn = mesh_fn();
  if (!fn || p->count < 1) return;
  // Only draws with a non-zero first advance the counter, and the first eight are logged.
  if (p->first && first_logged.fetch_add(1, std::memory_order_relaxed) < 8)
    rt_log("vk_exec: DrawMeshTasks with first %d (count %d): drawn from group 0", p->first, p->count);
  if (!draw_prepare(ex, 4, p->count, 0, 1)) return;
  vk_exec_count(&vk_exec_frame_cur->draws);
  rec_draw_mesh(fn, ex->cb, (u32)p->count, 1, 1);
  ex->recorded++;
}
