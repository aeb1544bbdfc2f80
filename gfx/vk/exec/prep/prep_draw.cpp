// Preparing one draw: program and stages, the pass, feedback loops, the pipeline, dynamic state,
// descriptors and vertex buffers; or a counted skip. Whether a draw waits for a pipeline that is
// still building is the pipeline policy's decision (prep_policy.cpp).
#include <x86intrin.h>

#include <atomic>
#include <cstring>

#include "core/base/cfg.h"
#include "core/base/host.h"
#include "gfx/qgx/api/qgx_api_core.h"
#include "gfx/vk/exec/diag/vk_exec_diag.h"
#include "gfx/vk/exec/prep/prep_int.h"
#include "gfx/vk/exec/reuse/vk_exec_reuse.h"
#include "gfx/vk/exec/xfer/vk_exec_xfer.h"
#include "gfx/vk/pipe/pick/vk_pick.h"
#include "gfx/vk/pipe/reg/vk_pipeline.h"
#include "gfx/vk/rec/vk_rec.h"
#include "gfx/vk/sync/vk_guard.h"

namespace {

// Phase times of a drawn draw while the "draw" trace item is on.
struct PhaseClock {
  // Read once per draw, so switching the trace during a draw cannot mix timed and untimed phases.
  int on = (rt_trace & RT_TRACE_DRAW) != 0;
  u64 t = on ? __rdtsc() : 0;
  u64 sum[PD_N_] = {};
  // Charges the time since the previous mark to this phase, so marks must follow the order of the
  // work.
  void mark(int phase) {
    if (!on) return;
    const u64 now = __rdtsc();
    sum[phase] += now - t;
    t = now;
  }
  // Only a drawn draw counts.
  void done() {
    if (!on) return;
    pd_n++;
    for (int i = 0; i < PD_N_; i++) pd_tsc[i] += sum[i];
  }
};

int skip(int why) {
  vk_exec_frame_cur->skip[why]++;
  return why;
}

int memo_mode() {
  if (dtl_sm->on < 0) {
    const char *s = cfg_value("KZV_SHADER_MEMO");
    dtl_sm->on = strcmp(s, "check") == 0 ? 2 : strcmp(s, "0") == 0 ? 0 : 1;
  }
  return dtl_sm->on;
}

// The serial is compared beside the pointer, so a different program at a reused address does not
// match. The whole pipeline state takes part, since the shader choice may depend on it.
bool memo_hit(const VkExec *ex) {
  const DrawSM *m = dtl_sm;
  return m->valid && m->k.prog == ex->prog && m->k.serial == ex->prog->serial &&
         memcmp(&m->k.pipe, &ex->pipe, sizeof m->k.pipe) == 0;
}

// The shaders of an ordinary draw, through the shader memo. *has_vs, *has_fs: the stages exist.
void ordinary_shaders(VkExec *ex, GfxShader **vs, GfxShader **fs, int *has_vs, int *has_fs) {
  int on = memo_mode();
  DrawSM *m = dtl_sm;
  if (on && memo_hit(ex)) {
    *vs = m->vs;
    *fs = m->fs;
    *has_vs = 1;
    *has_fs = m->has_fs;
    // Check mode repeats the look-up on each hit and stops the program on a difference.
    if (on == 2) {
      int pv = 0, pf = 0;
      GfxShader *v = shader_for(ex, 0, &pv), *f = shader_for(ex, 1, &pf);
      if (v != m->vs || f != m->fs || pf != m->has_fs)
        rt_fatal("vk_exec: shader memo of program %llu differs from the lookup", (unsigned long long)ex->prog->serial);
    }
    return;
  }
  // Cleared before the look-ups, so a failed one cannot leave the former entry valid.
  m->valid = 0;
  *vs = shader_for(ex, 0, has_vs);
  *fs = shader_for(ex, 1, has_fs);
  // Stored only when each existing stage has its shader. A missing one is thus looked up again at
  // the next draw, and a hit may report has_vs as 1.
  if (on && *vs && !(*has_fs && !*fs)) {
    m->k.prog = ex->prog;
    m->k.serial = ex->prog->serial;
    m->k.pipe = ex->pipe;
    m->vs = *vs;
    m->fs = *fs;
    m->has_fs = *has_fs;
    m->valid = 1;
  }
}

// Binds a graphics pipeline unless the command buffer holds it already.
void bind_graphics(VkExec *ex, VkPipeline p) {
  DrawB *b = dtl_b;
  // Relies on pipe[0] naming what the command buffer has bound; code that binds another pipeline
  // must restore this one or update the record.
  if (p == b->pipe[0]) {
    if (vk_guard_on()) {
      if (vk_guard_test() & GUARD_TEST_BIND) vk_guard_test_bind(ex->cb, 0);
      vk_guard_pipe_hit(ex->cb, 0, p);
    }
    return;
  }
  rc_vkCmdBindPipeline(ex->cb, VK_PIPELINE_BIND_POINT_GRAPHICS, p);
  ex->recorded++;
  b->pipe[0] = p;
  // A new pipeline makes prepare_draw_ex set the dynamic state again.
  b->st_valid = 0;
}

// Opens the pass the draw records into; 0 when its scissor is empty.
int pass_ready(VkExec *ex) {
  if (ex->pass_noatt) {
    u32 w = 0, h = 0;
    vk_exec_noatt_dims(ex, &w, &h);
    // A pass without attachments gets its size from the viewport or scissor. If an open one is too
    // small for this draw it is ended, and clearing rt_resolved lets the next one be measured
    // anew; a larger open pass is kept.
    if (ex->in_pass && (ex->pass_w < w || ex->pass_h < h)) vk_exec_pass_end(ex);
    if (!ex->in_pass) ex->rt_resolved = 0;
  }
  // Viewport and scissor are marked for setting again, as the new pass may have another size.
  if (!ex->in_pass) ex->dirty |= VK_EXEC_DIRTY_VIEWPORT | VK_EXEC_DIRTY_SCISSOR;
  vk_exec_pass_begin(ex);
  VkRect2D sc = vk_exec_scissor(ex);
  return sc.extent.width && sc.extent.height;
}

}  // namespace

// Returns 0 with the stages filled in, or the counted skip reason with all three outputs null.
int prep_shaders(VkExec *ex, int mesh, GfxShader **vs_out, GfxShader **fs_out, GfxShader **mesh_out) {
  vk_exec_draw_thread();
  *vs_out = *fs_out = *mesh_out = nullptr;
  if (!ex->prog) {
    warn_once(W_PROGRAM, "a draw without a bound program is skipped");
    return skip(VK_SKIP_PROGRAM);
  }
  GfxShader *vs = nullptr, *fs = nullptr, *msh = nullptr;
  int has_vs = 0, has_fs = 0;
  if (mesh) {
    int has_task = 0;
    GfxShader *task = shader_for(ex, 6, &has_task);
    GfxShader *m = shader_for(ex, 7, &has_vs);
    // Without a task stage the mesh shader itself travels in the vs place. With one, vs holds the
    // task shader and msh the mesh shader; if either is missing, vs stays null and the draw is
    // skipped below.
    if (!has_task) {
      vs = m;
    } else {
      vs = task && m ? task : nullptr;
      msh = m;
    }
    fs = shader_for(ex, 1, &has_fs);
  } else {
    ordinary_shaders(ex, &vs, &fs, &has_vs, &has_fs);
  }
  if (!has_vs) {
    warn_once(W_NO_VS, "a draw with a program that has no vertex stage is skipped");
    return skip(VK_SKIP_NO_VS);
  }
  pipe_skip_mode();
  // A program with no fragment stage may draw; one whose fragment shader exists but was not found
  // may not.
  if (!vs || (has_fs && !fs)) return skip(VK_SKIP_SHADER_MISSING);
  *vs_out = vs;
  *fs_out = fs;
  *mesh_out = msh;
  return 0;
}

// Returns 1 when everything is bound and the caller may record the draw, 0 when it must not. The
// order matters: the pass is opened before the feedback check, which needs it, and that check may
// restart the pass before anything is bound for this draw.
int prepare_draw_ex(VkExec *ex, int prim, int count, int restart, int mesh) {
  vk_exec_draw_thread();
  PhaseClock clk;
  if (ex->render_disabled) {
    skip(VK_SKIP_OFF);
    return 0;
  }
  cb_res_new(ex);
  dummies_init();
  GfxShader *vs, *fs, *msh;
  if (prep_shaders(ex, mesh, &vs, &fs, &msh)) return 0;
  if (prep_listed(ex, vs, fs)) return 0;
  clk.mark(PD_SHADER);
  if (!pass_ready(ex)) {
    skip(VK_SKIP_SCISSOR);
    return 0;
  }
  clk.mark(PD_HEAD);
  u32 fbl = feedback_prepare(ex, fs);
  ru_note_fbl(fbl);
  clk.mark(PD_FEEDBACK);

  // Works on a copy, so the per-draw fields set below do not disturb ex->pipe, which the shader
  // memo compares.
  VkPipeState key = ex->pipe;
  key.vs = vs;
  key.fs = fs;
  key.mesh = msh;
  if (mesh == 2) {
    key.vs = gfx_shader_mesh_cs_vs();
    key.mesh = nullptr;
    if (!key.vs) return 0;
  }
  // Kept from before specialisation, for the policy and for the hooks below that identify shaders.
  GfxShader *const plain_vs = key.vs, *const plain_fs = key.fs;
  if (!mesh && vk_spec_mode()) {
    key.vs = spec_pick(ex, key.vs, 0);
    key.fs = spec_pick(ex, key.fs, 1);
  }
  // Bits 0 to 7 of fbl are colour targets and bit 8 is depth: 0x104 gives 3, meaning both kinds.
  key.feedback = (u8)(((fbl & 0xFF) ? 1 : 0) | ((fbl & 0x100) ? 2 : 0));
  // Zeroed when no alpha test uses it, so draws that differ only in an unused reference share a
  // key.
  key.alpha_ref = vk_pipe_alpha_test(&key) ? ex->alpha_ref : 0.0f;
  key.prim = (u8)prim;
  key.depth_minus_w = qgx_depth_minus_w() != 0;
  key.y_flip = 1;
  key.prim_restart = restart != 0;

  const VkPipeInfo *info = nullptr;
  int pending = 0;
  VkPipeline p = pipe_policy(ex, &key, plain_vs, plain_fs, count, &info, &pending);
  clk.mark(PD_PIPE);
  // The draw is dropped rather than delayed; a later one with the same state asks the policy
  // again.
  if (pending) {
    skip(VK_SKIP_PIPE_WAIT);
    return 0;
  }
  if (!p || !info) {
    warn_once(W_PIPELINE, "a graphics pipeline could not be created: draws with it are skipped");
    skip(VK_SKIP_PIPE_FAILED);
    return 0;
  }

  bind_graphics(ex, p);
  recent_note(vs, fs);
  DrawB *b = dtl_b;
  // Dynamic state is recorded only when the pipeline or some byte of the key changed since the
  // last draw.
  if (!b->st_valid || memcmp(&b->st, &key, sizeof key) != 0) {
    vk_pipeline_set_dynamic(ex->cb, &key);
    ex->recorded++;
    b->st = key;
    b->st_valid = 1;
  }
  record_fixed(ex);
  repeat_stats(ex, info);
  clk.mark(PD_STATE);
  bind_resources(ex, info);
  // A barrier is needed only where a sampled loop target has been written since it was last made
  // visible. This draw's own writes are noted afterwards, so that they count for the next draw and
  // not for this one.
  if (fbl & ex->fb_dirty) feedback_barrier(ex);
  feedback_written(ex, &key);
  clk.mark(PD_RES);
  // Mesh pipelines read no vertex streams described by the layout, so the full mask of 16 is
  // passed instead.
  int mesh_bound = key.mesh || gfx_shader_mesh_kind(key.vs) == 2;
  bind_vertex_buffers(ex, mesh_bound ? 0xFFFFu : vk_exec_streams(ex, info));
  clk.mark(PD_VB);
  // Comes after all binding, because vk_exec_mv_capture uses the saved pipeline to restore the
  // draw's state.
  if (vk_mv_armed.load(std::memory_order_relaxed) > 0) {
    ex->mv_vs = vs;
    ex->mv_lay = info->layout;
    ex->mv_pipe = p;
    vk_exec_mv_draw(ex);
  }
  vk_exec_oq_draw(ex);
  // The store's own programs, which live as long as the process (a specialised one may not).
  if (vk_hooks.pt_on() && vk_hooks.pt_draw_mode()) vk_hooks.pt_draw(ex->cb, plain_vs, plain_fs);
  if (vk_hooks.crumb_draws_on())
    vk_hooks.crumb_draw(ex->cb, gfx_shader_key(plain_vs), plain_fs ? gfx_shader_key(plain_fs) : nullptr, (u32)count);
  if (vk_hooks.dump_armed()) vk_hooks.dump_draw(ex, &key, p, info);
  if (vk_spec_census_on()) {
    spec_census(ex, vs, 0);
    spec_census(ex, fs, 1);
  }
  clk.done();
  return 1;
}

void prep_test_reset(void) {
  prep_warn_test_reset();
  prep_shader_test_reset();
  prep_feedback_test_reset();
  prep_policy_test_reset();
  prep_listed_test_reset();
  // The mode goes back to unread, so the next draw takes the setting again.
  if (dtl_sm) {
    dtl_sm->on = -1;
    dtl_sm->valid = 0;
  }
}
