// The motion-vector entries of vk_hooks, the default seams and the test reset.
#include <cstring>

#include "core/diag/diag_png.h"
#include "gfx/present/mv/mv_int.h"
#include "gfx/present/mv/vk_mv.h"
#include "gfx/present/gfx_present_hooks.h"
#include "gfx/vk/device/vk_device.h"
#include "gfx/vk/device/vk_hooks.h"
#include "gfx/vk/mem/pool/vk_pool.h"
#include "gfx/vk/mem/usnap/vk_usnap.h"
#include "gfx/vk/pipe/reg/vk_pipeline.h"
#include "gfx/vk/pipe/store/gfx_shader.h"
#include "gfx/vk/replay/vk_backend.h"

namespace {

int resolves(u64 addr, u64 size) {
  VkMemSpan sp;
  return vk_mem_resolve(addr, size, &sp);
}
// The word count is cleared first, so a null shader yields null with zero words.
const u32 *vs_spirv(const void *vs, size_t *words) {
  *words = 0;
  return vs ? gfx_shader_spirv((const GfxShader *)vs, words) : nullptr;
}
int has_xfb(void) {
  const VkCtx *c = vk_ctx();
  return c && c->has_transform_feedback;
}

// The initialiser is positional: its order must follow the members of MvSeams, and a new seam
// needs its default at the same place.
const MvSeams defaults = {vk_usnap_gpu_bytes, vk_usnap_patched, resolves,       mv_xfb_record,
                          mv_xfb_init,        mv_ring_copy,      vk_present_drain, mv_out_record,
                          diag_png_write,     vs_spirv,          vk_pipeline_dyn_list, has_xfb};

VkImage debug_view(VkCommandBuffer cb, int slot, VkImage src, VkFormat fmt, const int *crop) {
  return vk_mv_record(cb, (u32)slot, src, fmt, crop);
}

}  // namespace

MvSeams mv_seams = defaults;

void vk_mv_install(void) {
  vk_hooks.mv_frame = vk_mv_frame;
  vk_hooks.mv_draw = vk_mv_draw;
  vk_hooks.mv_pass_begin = vk_mv_pass_begin;
  vk_hooks.mv_pass_end = vk_mv_pass_end;
  vk_hooks.mv_capture = vk_mv_capture;
  // The settings are read at the first present, after this; until a view is chosen the entry
  // returns null at once and the presenter shows the game's picture.
  gfx_present_hooks.mv_record = debug_view;
}

// Gives back the device objects, then clears the bookkeeping that refers to them. The releases
// come before the lock because the ring's own fields change under that same mutex. Settings and
// cameras are kept.
void mv_device_end(void) {
  mv_ring_release();
  mv_out_release();
  mv_dlss_out_reset();
  mv_debug_release();
  mv_capture_release();
  mv_vel_release();
  plat_mutex_lock(&g_mv.ml);
  // With both flags at zero, object motion is set up afresh on the next device.
  g_mv.x_tried = g_mv.x_ok = 0;
  for (MvSlot &s : g_mv.slot) s.n = 0, s.used = 0, s.frame = 0;
  // Otherwise an old number could match in vk_mv_frame_inputs and present a new, still unwritten
  // ring image as that frame's picture.
  for (u64 &f : g_mv.ring_frame) f = 0;
  g_xfb = MvXfb{};
  plat_mutex_unlock(&g_mv.ml);
}

// Takes no lock, so no other thread may be using this state. Unlike mv_device_end it also restores
// the seams, settings, cameras and counters.
void mv_test_reset(void) NO_THREAD_SAFETY_ANALYSIS {
  mv_seams = defaults;
  g_mvcfg = MvCfg{};
  mv_jitter_on.store(0, std::memory_order_relaxed);
  vk_mv_armed.store(-1, std::memory_order_relaxed);
  mv_ring_release();
  mv_out_release();
  mv_capture_release();
  mv_vel_release();
  g_xfb = MvXfb{};
  mv_dlss_out_reset();
  mv_debug_release();
  // A ready camera with frame 0 counts as none, so vk_mv_frame_inputs returns 0 until a new one
  // arrives.
  g_mv.pend = g_mv.last = g_mv.ready = MvCam{};
  g_mv.jit_done = nullptr;
  g_mv.jit_frame = g_mv.jit_patched = g_mv.jit_nocopy = g_mv.jit_cleared = 0;
  g_mv.diff_lines = 0;
  g_mv.x_tried = g_mv.x_ok = 0;
  for (MvSlot &s : g_mv.slot) s.n = 0, s.used = 0, s.frame = 0;
  g_mv.draws = g_mv.captured = g_mv.no_pipe = 0;
  g_mv.scene = VkMvTarget{};
  g_mv.scene_frame = 0;
  g_mv.smaa_target = VK_NULL_HANDLE;
  // Left standing, done_frame would make the pass picks refuse a copy when a later test reuses the
  // same frame number.
  g_mv.smaa_frame = g_mv.done_frame = 0;
  for (u64 &f : g_mv.ring_frame) f = 0;
  g_mv.copies = 0;
}
