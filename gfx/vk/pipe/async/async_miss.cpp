// A pipeline the table lacks: its layout, then a build on this thread or a job for the workers.
#include <cstdlib>

#include "core/base/host.h"
#include "gfx/vk/device/vk_device.h"
#include "gfx/vk/pipe/async/async_int.h"

namespace {

// Turns a lookup miss into a table entry: the shaders are checked, their bindings gathered and a
// layout obtained, then the pipeline is created here or handed to the workers as a job. A failed
// check still adds an entry, with a null pipeline, so that later lookups of the key find it. The
// registry lock stays held from the miss to the queued job, so workers see entry, job and count
// appear together.
Pipe *enter_failed(const GKey *k, u64 h, const char *why, u32 vs_inputs) REQUIRES(g_pipe.lock) {
  g_pipe.stats.failures++;
  rt_log("vk_pipeline: graphics pipeline not built: %s", why);
  return pipe_add(k, sizeof *k, h, VK_NULL_HANDLE, nullptr, nullptr, VK_PIPELINE_BIND_POINT_GRAPHICS, vs_inputs);
}

// The stages' bindings into B (and Bf for a stage-independent pair); the binding offset of the
// fragment stage. 0 when they do not fit.
int stage_bindings(const VkPipeState *s, const GKey *k, Bindings *B, Bindings *Bf, int *fs_off) {
  *fs_off = 0;
  if (k->meshp) {
    int mesh_off = 0;
    *fs_off = mesh_offsets(s, &mesh_off);
    if (!add_stage(B, s->vs, 0)) return 0;
    // A mesh shader that is the same object as vs has been added already.
    if (s->mesh && s->mesh != s->vs && !add_stage(B, s->mesh, mesh_off)) return 0;
    return !s->fs || add_stage(B, s->fs, *fs_off);
  }
  if (k->indep) {
    // Both stages start at offset 0 because each fills its own Bindings.
    if (!add_stage(B, s->vs, 0)) return 0;
    return !s->fs || add_stage(Bf, s->fs, 0);
  }
  if (!add_stage(B, s->vs, 0)) return 0;
  if (!s->fs) return 1;
  *fs_off = binding_span(s->vs) - 1;
  // With a span of 5 for the vertex stage the fragment stage is shifted by 4.
  return add_stage(B, s->fs, *fs_off);
}

}  // namespace

// PIPE_MISS_SYNC builds on this thread; the other modes make a job, and fall back to building here
// when no worker runs or the job cannot be allocated.
Pipe *pipe_miss(const VkPipeState *s, const GKey *k, u64 h, int mode, int *queued) {
  *queued = 0;
  u32 vs_inputs = gfx_shader_inputs(s->vs, nullptr);
  if (gfx_shader_stage(s->vs) != 0 || (s->fs && gfx_shader_stage(s->fs) != 4))
    return enter_failed(k, h, "stage mismatch", vs_inputs);
  if (k->topo_class == 3)
    return enter_failed(k, h, "patches need tessellation stages, which are not translated", vs_inputs);
  if (k->meshp && !vk_ctx()->has_mesh) return enter_failed(k, h, "no VK_EXT_mesh_shader", vs_inputs);
  if (k->meshp && vk_pipe_hooks.mesh_cs_on())
    return enter_failed(k, h, "task/mesh drawn as compute (KZV_MESH_COMPUTE)", vs_inputs);

  // Builders of up to 128 bindings each: on the heap rather than the drawing thread's stack.
  Bindings *B = static_cast<Bindings *>(calloc(2, sizeof(Bindings)));
  // Out of memory adds no entry, so a later lookup misses again and retries.
  if (!B) return nullptr;
  Bindings *Bf = B + 1;
  int fs_off = 0;
  Layout *l = nullptr;
  if (!stage_bindings(s, k, B, Bf, &fs_off)) {
    free(B);
    return enter_failed(k, h, "too many bindings", vs_inputs);
  }
  l = k->indep ? layout_pair(B, Bf) : layout_get(B);
  if (!l) {
    free(B);
    return enter_failed(k, h, "descriptor layout creation failed", vs_inputs);
  }
  char why[128];
  if (!k->meshp && !layout_covers(s, l, fs_off, why, sizeof why)) {
    free(B);
    return enter_failed(k, h, why, vs_inputs);
  }

  Job *j = nullptr;
  if (mode != PIPE_MISS_SYNC) {
    // While no worker could be started, threads stays 0 and the next asynchronous miss tries
    // again.
    if (!g_async.threads) workers_start();
    if (g_async.threads) j = static_cast<Job *>(calloc(1, sizeof(Job)));
  }
  VkPipeline pipeline = VK_NULL_HANDLE;
  if (j) {
    j->l = l;
    j->fs_off = fs_off;
    j->low = mode == PIPE_MISS_PREBUILD;
    j->prebuild = mode == PIPE_MISS_PREBUILD;
    // -1 marks a job as queued; job_to_low and promote decide by it whether the job can be moved
    // between queues.
    j->worker = -1;
    j->s = *s;
    j->k = *k;
  } else {
    pipeline = async_hooks.create(s, k, l, fs_off);
    if (pipeline) {
      g_pipe.stats.graphics++;
      if (mode != PIPE_MISS_PREBUILD) keys_note(s);
    } else {
      g_pipe.stats.failures++;
      rt_log("vk_pipeline: graphics pipeline not built: pipeline creation failed");
    }
  }
  Pipe *p = pipe_add(k, sizeof *k, h, pipeline, l, B, VK_PIPELINE_BIND_POINT_GRAPHICS, vs_inputs);
  free(B);
  // Without an entry nothing owns the new pipeline, so it is destroyed here.
  if (!p && pipeline) vkDestroyPipeline(g_pipe.device, pipeline, nullptr);
  if (!j || !p) {
    free(j);
    return p;
  }
  // Entry and job must point at each other before a worker gets the job, since it reaches the
  // entry through j->p.
  p->building = 1;
  p->job = j;
  j->p = p;
  if (j->prebuild)
    job_push_low(j, 0);
  else
    job_push_normal(j);
  g_async.inflight++;
  plat_cond_signal(&work_cv);
  *queued = 1;
  return p;
}
