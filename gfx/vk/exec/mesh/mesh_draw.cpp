// One DRAW_MESH as compute: the task pass, the compaction of its output, the mesh pass, then one
// indexed draw of the triangles the mesh pass wrote, with the fixed vertex shader.
#include <cstring>

#include "gfx/vk/exec/exec_draw_int.h"
#include "gfx/vk/exec/mesh/mesh_int.h"
#include "gfx/vk/pipe/reg/vk_pipeline.h"
#include "gfx/vk/rec/vk_rec.h"
#include "gfx/vk/sync/vk_guard.h"

namespace {

// Push constants of the task and mesh passes.
struct MeshPush {
  u64 task, vertices, triangles, map;
  u32 has_task, zero;
};
static_assert(sizeof(MeshPush) == 40);

// Push constants of the compaction pass.
struct CompactPush {
  // Three 8-byte addresses and two 4-byte words make 32 bytes, the whole push range of the layout
  // in mesh_compact.cpp.
  u64 task, map, args;
  u32 groups, zero;
};
static_assert(sizeof(CompactPush) == 32);

// A piece of a scratch chunk: buf with off serves binds and indirect commands, while addr already
// includes off and goes to the shaders.
struct Scratch {
  VkBuffer buf;
  VkDeviceSize off;
  VkDeviceAddress addr;
};

// In the order of sizes[] and s[] in op_draw_mesh_cs; the indices 0 to 4 must agree in all three.
const char *const kWhat[5] = {"mesh as compute: task records", "mesh as compute: vertices",
                              "mesh as compute: triangles", "mesh as compute: map",
                              "mesh as compute: indirect arguments"};

// Leaves the dispatch to the caller, since the mesh pass is dispatched directly without a task
// shader and indirectly with one.
void pass(VkExec *ex, VkPipeline p, const VkPipeInfo *info, GfxShader *cs, const MeshPush *push) {
  c0_cs = cs;
  bind_pipeline(ex, p);
  bind_resources(ex, info);
  rc_vkCmdPushConstants(ex->cb, info->layout, VK_SHADER_STAGE_COMPUTE_BIT, 0, sizeof *push, push);
}

}  // namespace

void op_draw_mesh_cs(VkExec *ex, const p_draw_mesh *p) {
  const i32 groups = p->count;
  if (groups < 1) return;
  int has_task = 0, has_mesh = 0;
  GfxShader *task = shader_for(ex, 6, &has_task);
  GfxShader *mesh = shader_for(ex, 7, &has_mesh);
  // A task stage that is bound but has no usable shader skips the draw; going on would run it as
  // if it had no task stage.
  if (!mesh || (has_task && !task)) return;
  GfxShader *tcs = task ? gfx_shader_cs_variant(task) : nullptr;
  GfxShader *mcs = gfx_shader_cs_variant(mesh);
  if (!mcs || (task && !tcs)) {
    warn_once(W_PROGRAM, "a task/mesh draw without its compute form is skipped");
    return;
  }
  const VkPipeInfo *tinfo = nullptr, *minfo = nullptr;
  VkPipelineLayout clayout = VK_NULL_HANDLE;
  VkPipeline tp = task ? vk_pipeline_compute(tcs, &tinfo) : VK_NULL_HANDLE;
  VkPipeline mp = vk_pipeline_compute(mcs, &minfo);
  VkPipeline cp = task ? vk_mesh_cs_compact_pipeline(&clayout) : VK_NULL_HANDLE;
  if (!mp || !minfo || (task && (!tp || !tinfo || !cp))) {
    warn_once(W_PIPELINE, "a task/mesh compute pipeline could not be created: those draws are skipped");
    return;
  }

  // Sizes in 64 bits, checked before anything is allocated: a huge group count would otherwise
  // wrap them and let the passes write past small buffers.
  MeshSizes sz;
  if (!mesh_scratch_sizes(groups, task != nullptr, &sz)) {
    warn_once(W_PIPELINE, "a task/mesh draw of %d groups needs more than %llu MiB of scratch: skipped", groups,
              (unsigned long long)(MESH_DRAW_MAX >> 20));
    return;
  }
  const u64 sizes[5] = {sz.task, sz.vertices, sz.triangles, sz.map, sz.args};
  Scratch s[5] = {};
  for (int i = 0; i < 5; i++) {
    // Only the arguments can have size 0, without a task shader; s[4] then stays null and the
    // branches below do not touch it.
    if (!sizes[i]) continue;
    // Pieces already taken when a later one fails are not returned here; they belong to the
    // fence's list and are released with it.
    if (!vk_mesh_cs_alloc(ex->fence, sizes[i], &s[i].buf, &s[i].off, &s[i].addr)) {
      warn_once(W_PIPELINE, "no device memory for a task/mesh draw as compute: skipped");
      return;
    }
    if (vk_guard_on()) vk_guard_address(kWhat[i], s[i].addr);
  }

  cb_res_new(ex);
  dummies_init();
  dispatch_barrier(ex);
  MeshPush push{s[0].addr, s[1].addr, s[2].addr, s[3].addr, task ? 1u : 0u, 0};
  if (task) {
    c0_dim[0] = (u32)groups;
    c0_dim[1] = c0_dim[2] = 1;
    pass(ex, tp, tinfo, tcs, &push);
    rc_vkCmdDispatch(ex->cb, (u32)groups, 1, 1);
    ex->recorded += 2;
    // The compaction reads the task records, so the task pass must have finished writing them.
    vk_exec_barrier(ex);
    bind_pipeline(ex, cp);
    CompactPush cpush{s[0].addr, s[3].addr, s[4].addr, (u32)groups, 0};
    rc_vkCmdPushConstants(ex->cb, clayout, VK_SHADER_STAGE_COMPUTE_BIT, 0, sizeof cpush, &cpush);
    // A single dispatch handles all task groups; their number travels in cpush.groups.
    rc_vkCmdDispatch(ex->cb, 1, 1, 1);
    ex->recorded += 2;
    vk_exec_barrier(ex);
    pass(ex, mp, minfo, mcs, &push);
    // The arguments buffer starts with the three dispatch words (12 bytes), followed by the 20
    // bytes of the indexed draw: 32 in all, as in MeshSizes.args.
    rc_vkCmdDispatchIndirect(ex->cb, s[4].buf, s[4].off);
  } else {
    c0_dim[0] = (u32)groups;
    c0_dim[1] = c0_dim[2] = 1;
    pass(ex, mp, minfo, mcs, &push);
    rc_vkCmdDispatch(ex->cb, (u32)groups, 1, 1);
  }
  ex->recorded += 2;
  ex->last_dispatch = ex->recorded;
  vk_exec_barrier(ex);

  const u64 m = sz.mesh_groups;
  // Each mesh group has room for 64 triangles, so 192 indices. 22369621 * 192 = 4294967232 is the
  // last product below 2^32; the scratch limit already holds m to 226623, whose 43511616 indices
  // fit an int. A failure here drops only the draw, as the compute passes are already recorded.
  if (m > 22369621 || !prepare_draw_ex(ex, 4, (int)(m * 192), 0, 2)) return;
  vk_exec_count(&vk_exec_frame_cur->draws);
  const VkDeviceSize stride = MESH_VERTEX_BYTES;
  rc_vkCmdBindVertexBuffers2(ex->cb, 0, 1, &s[1].buf, &s[1].off, nullptr,
                             vk_pipeline_vertex_input_dynamic() ? nullptr : &stride);
  // Binding 0 now holds the scratch vertices, so what was noted about the bound vertex buffers no
  // longer holds.
  dtl_b->vb_valid = 0;
  rc_vkCmdBindIndexBuffer(ex->cb, s[2].buf, s[2].off, VK_INDEX_TYPE_UINT32);
  // With a task shader only the GPU knows how many mesh groups ran, so the index count comes from
  // the arguments; otherwise all m groups are drawn.
  if (task)
    rc_vkCmdDrawIndexedIndirect(ex->cb, s[4].buf, s[4].off + 12, 1, 20);
  else
    rc_vkCmdDrawIndexed(ex->cb, (u32)(m * 192), 1, 0, 0, 0);
  ex->recorded += 3;
}
