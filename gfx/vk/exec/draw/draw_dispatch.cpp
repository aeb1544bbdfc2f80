// Compute dispatches, direct and indirect: the barrier before each, the compute pipeline cache of
// the thread, the split of a shader's first-store reset into its own dispatch, and the images a
// dispatch writes.
#include <atomic>
#include <cstring>

#include "core/base/cfg.h"
#include "core/base/host.h"
#include "gfx/vk/exec/diag/vk_exec_diag.h"
#include "gfx/vk/exec/draw/draw_int.h"
#include "gfx/vk/mem/mirror/vk_mirror.h"
#include "gfx/vk/mem/mode/vk_mode.h"
#include "gfx/vk/pipe/reg/vk_pipeline.h"
#include "gfx/vk/rec/vk_rec.h"
#include "gfx/vk/sync/vk_guard.h"
#include "gfx/vk/tex/slots/vk_tex_slots.h"
#include "platform/plat_thread.h"

namespace {

int nobarrier_knob(void) {
  static const int k = [] {
    int v = rt_knob("DISPATCH_NOBARRIER", "0");
    if (v)
      rt_log("vk: no barrier between consecutive dispatches%s (KZV_DISPATCH_NOBARRIER, a measurement)",
             v == 2 ? " in the B blocks" : "");
    return v;
  }();
  return k;
}

int first_store_knob(void) {
  static const int k = rt_knob("FIRST_STORE", "1");
  return k;
}

// The shaders whose first-store split was logged (the first 8).
PlatMutex fs_lock;
const GfxShader *fs_logged[8] GUARDED_BY(fs_lock);
int fs_nlogged GUARDED_BY(fs_lock);

void fs_log_once(const GfxShader *cs) {
  plat_mutex_lock(&fs_lock);
  bool seen = false;
  for (int i = 0; i < fs_nlogged; i++) seen |= fs_logged[i] == cs;
  bool log = !seen && fs_nlogged < 8;
  if (log) fs_logged[fs_nlogged++] = cs;
  plat_mutex_unlock(&fs_lock);
  if (!log) return;
  const u8 *id = gfx_shader_input_id(cs);
  rt_log("vk: cs %02x%02x%02x%02x: its first invocation's reset dispatched on its own first (KZV_FIRST_STORE)", id[0],
         id[1], id[2], id[3]);
}

// The first-store form of cs, recorded as its own one-group dispatch; the pipeline the main
// dispatch then uses, or null to keep the one bound.
VkPipeline first_store_pre(VkExec *ex, GfxShader *cs, const p_dispatch *p) {
  const int form = gfx_shader_first_store(cs);
  if (!form || !first_store_knob() || p->z != 1 || (form == 1 && p->y != 1)) return VK_NULL_HANDLE;
  VkPipeline reset = vk_pipeline_compute_first(cs, 1, nullptr);
  VkPipeline rest = vk_pipeline_compute_first(cs, 2, nullptr);
  if (!reset || !rest) return VK_NULL_HANDLE;
  fs_log_once(cs);
  bind_pipeline(ex, reset);
  rc_vkCmdDispatch(ex->cb, 1, 1, 1);
  ex->recorded++;
  draw_barrier(ex);
  bind_pipeline(ex, rest);
  return rest;
}

// Storage images the dispatch writes are noted for the texture registry.
void mark_compute_writes(VkExec *ex, const VkPipeInfo *info) {
  for (u32 i = 0; info && i < info->n_bindings; i++) {
    const VkPipeBinding &b = info->bindings[i];
    if (b.kind != 3 || b.type != VK_DESCRIPTOR_TYPE_STORAGE_IMAGE || !b.res || !(b.res->flags & 1) ||
        b.res->slot < 0)
      continue;
    const u32 n = b.count > 1 ? b.count : 1;
    for (u32 k = 0; k < n && (u32)b.res->slot + k <= 31; k++) {
      const u64 h = ex->img[5][b.res->slot + k];
      if (h) vk_texture_compute_written((int)(h & 0xFFFFF));
    }
  }
}

// The pass timing's mark before a dispatch: the program's own pair in the draw mode, else its
// compute key. Non-zero when a mark went in (the dispatch's end is marked too).
int pt_dispatch_begin(VkExec *ex, const GfxShader *cs) {
  if (!vk_hooks.pt_on()) return 0;
  if (vk_hooks.pt_draw_mode())
    vk_hooks.pt_draw(ex->cb, cs, nullptr);
  else
    vk_hooks.pt_mark(ex->cb, vk_pt_key_compute(ex->prog ? ex->prog->serial : 0));
  return 1;
}

// The compute shader and pipeline of the bound program; null (warned) when there is none.
GfxShader *compute_of(VkExec *ex, VkPipeline *pl, const VkPipeInfo **info) {
  if (!ex->prog) {
    draw_warn(W_PROGRAM, "a dispatch without a bound program is skipped");
    return nullptr;
  }
  if (draw_seams.compute) return draw_seams.compute(ex, pl, info);
  cb_res_new(ex);
  dummies_init();
  int present = 0;
  GfxShader *cs = shader_for(ex, 5, &present);
  if (!cs) return nullptr;
  *pl = vk_pipeline_compute(cs, info);
  if (!*pl) {
    draw_warn(W_PIPELINE, "a compute pipeline could not be created: dispatches with it are skipped");
    return nullptr;
  }
  return cs;
}

}  // namespace

void dispatch_barrier(VkExec *ex) {
  const int k = nobarrier_knob();
  const bool skip = (k == 1 || (k == 2 && rt_ab())) && !ex->in_pass && ex->last_dispatch == ex->recorded;
  if (!skip) draw_barrier(ex);
}

void bind_pipeline(VkExec *ex, VkPipeline pipeline) {
  if (dtl_b->pipe[1] != pipeline) {
    rc_vkCmdBindPipeline(ex->cb, VK_PIPELINE_BIND_POINT_COMPUTE, pipeline);
    ex->recorded++;
    dtl_b->pipe[1] = pipeline;
  } else if (vk_guard_on()) {
    vk_guard_test_bind(ex->cb, 1);
    vk_guard_pipe_hit(ex->cb, 1, pipeline);
  }
}

void op_dispatch(VkExec *ex, const p_dispatch *p) {
  if (p->x < 1 || p->y < 1 || p->z < 1) return;
  VkPipeline pl = VK_NULL_HANDLE;
  const VkPipeInfo *info = nullptr;
  GfxShader *cs = compute_of(ex, &pl, &info);
  if (!cs) return;
  vk_hooks.ubo_watch(ex, 5);
  dispatch_barrier(ex);
  bind_pipeline(ex, pl);
  recent_note(cs, nullptr);
  c0_dim[0] = (u32)p->x, c0_dim[1] = (u32)p->y, c0_dim[2] = (u32)p->z;
  c0_cs = cs;
  bind_resources(ex, info);
  first_store_pre(ex, cs, p);
  vk_hooks.cs_hash(ex, p->caller, 0, 0);
  const u32 crumb = vk_hooks.crumb_begin(ex->cb, 1, (u32)p->x, (u32)p->y, (u32)p->z, 0, gfx_shader_key(cs), 0);
  const int pt = pt_dispatch_begin(ex, cs);
  rc_vkCmdDispatch(ex->cb, (u32)p->x, (u32)p->y, (u32)p->z);
  if (pt) vk_hooks.pt_mark(ex->cb, 0);
  vk_hooks.crumb_end(ex->cb, 1, crumb);
  vk_hooks.cs_hash(ex, p->caller, 0, 1);
  ex->recorded++;
  ex->last_dispatch = ex->recorded;
  mark_compute_writes(ex, info);
  if (vk_hooks.rtstats_on()) vk_hooks.rtstats_dispatch(ex, info);
  vk_hooks.trace_3d(ex, cs, info, p);
  if (vk_hooks.dump_armed()) vk_hooks.dump_dispatch(ex, cs, pl, info, p);
}

void op_dispatch_ind(VkExec *ex, const p_dispatch_ind *p) {
  VkPipeline pl = VK_NULL_HANDLE;
  const VkPipeInfo *info = nullptr;
  if (!ex->prog) {
    draw_warn(W_PROGRAM, "a dispatch without a bound program is skipped");
    return;
  }
  VkMemSpan sp;
  if (!draw_resolve(p->ind, 12, &sp) || sp.offset % 4) {
    draw_warn(W_INDIRECT, "indirect dispatch arguments at %#llx are not backed or not aligned: skipped",
              (unsigned long long)p->ind);
    return;
  }
  GfxShader *cs = compute_of(ex, &pl, &info);
  if (!cs) return;
  vk_hooks.ubo_watch(ex, 5);
  draw_barrier(ex);
  bind_pipeline(ex, pl);
  recent_note(cs, nullptr);
  if (vk_mirror_on) vk_mem_use(&sp);
  c0_dim[0] = c0_dim[1] = c0_dim[2] = 0;
  c0_cs = cs;
  dtl_b->c0_valid[2] = 0;
  bind_resources(ex, info);
  if (dtl_b->c0_valid[2]) {
    // The support bank was built afresh: its work-group counts come from the arguments.
    VkBufferCopy r{sp.offset, dtl_b->c0_off[2] + 4, 12};
    rc_vkCmdCopyBuffer(ex->cb, sp.buffer, dtl_b->c0_buf[2], 1, &r);
    ex->recorded++;
    draw_barrier(ex);
    dtl_b->c0_valid[2] = 0;
  }
  vk_hooks.cs_hash(ex, p->caller, p->ind, 0);
  const u32 crumb = vk_hooks.crumb_begin(ex->cb, 1, 0, 0, 0, 0, gfx_shader_key(cs), 0);
  const int pt = pt_dispatch_begin(ex, cs);
  rc_vkCmdDispatchIndirect(ex->cb, sp.buffer, sp.offset);
  if (pt) vk_hooks.pt_mark(ex->cb, 0);
  vk_hooks.crumb_end(ex->cb, 1, crumb);
  vk_hooks.cs_hash(ex, p->caller, 0, 1);
  ex->recorded++;
  ex->last_dispatch = ex->recorded;
  vk_mem_count(sp.cls, 4, 12);
  mark_compute_writes(ex, info);
  if (vk_hooks.rtstats_on()) vk_hooks.rtstats_dispatch(ex, info);
  // The group counts are the GPU's to read: none are named.
  const p_dispatch d{0, 0, 0, p->caller};
  vk_hooks.trace_3d(ex, cs, info, &d);
  if (vk_hooks.dump_armed()) vk_hooks.dump_dispatch(ex, cs, pl, info, &d);
}
