// The "vk present" thread's work on a job: DLSS ahead of frame generation, the generated
// pictures and the game's, the submission, then the paced flips and the per-frame chores.
#include <atomic>

#include "core/base/host.h"
#include "gfx/present/gfx_present_hooks.h"
#include "gfx/present/sc/gfx_sc_int.h"
#include "gfx/present/shot/gfx_shot.h"
#include "gfx/present/win/gfx_win.h"
#include "gfx/vk/device/vk_hooks.h"
#include "gfx/vk/pipe/reg/vk_pipeline.h"
#include "gfx/vk/sync/vk_sync.h"
#include "platform/plat_clock.h"
#include "platform/plat_thread.h"

namespace {

constexpr u64 kSpinNs = 1000000;     // the last stretch before a target is spun (yielding)
constexpr u64 kCoarseNs = 1500000;  // further ahead than this: sleep first

// What present_job leaves for present_after; both run on the present thread only.
struct JobNote {
  int n;     // pictures presented (0 without frame generation)
  u64 step;  // between flips of generated pictures
  int shown;  // a display was there
};
JobNote g_note;
u64 g_prev_t1, g_prev_queued;
int g_have_prev;

u64 real_now(void) { return plat_now_ns(); }

void real_wait_until(u64 t) {
  u64 now = plat_now_ns();
  if (t > now + kCoarseNs) plat_wait_ns(t - kSpinNs - now);
  while (plat_now_ns() < t) plat_yield();
}

u64 present_job(const PresentJob *job) {
  g_note = JobNote{};
  if (!sc_have_display()) return vk_sync_submit(nullptr, 0);
  g_note.shown = 1;
  if (gfx_present_hooks.flight_on()) vk_thumbs_frame(job->frame);
  const int *crop = job->has_crop ? job->crop : nullptr;
  VkImage pic = job->image;
  VkFormat fmt = job->format;
  int w = job->w, h = job->h;
  int uw = 0, uh = 0;
  if (VkImage up = vk_present_dlss_first(job->image, job->format, w, h, crop, &uw, &uh)) {
    pic = up;
    fmt = VK_FORMAT_R8G8B8A8_UNORM;
    w = uw;
    h = uh;
    crop = nullptr;
    gfx_present_hooks.fg_set_mask(gfx_present_hooks.dlss_last_bias());
  } else {
    gfx_present_hooks.fg_set_mask(VK_NULL_HANDLE);
  }
  VkImage pics[16];
  int fw = 0, fh = 0;
  u64 step = 0;
  const int n = gfx_present_hooks.fg_frame(pic, w, h, crop, job->at, pics, &fw, &fh, &step);
  if (n > 0) {
    for (int k = 0; k < n && k < 16; k++)
      vk_present_blit_ahead(pics[k], VK_IMAGE_LAYOUT_GENERAL, VK_FORMAT_R8G8B8A8_UNORM, fw, fh, nullptr);
  } else {
    vk_present_blit(pic, VK_IMAGE_LAYOUT_GENERAL, fmt, w, h, crop);
  }
  g_note.n = n > 0 ? n : 0;
  g_note.step = step;
  return vk_sync_submit(nullptr, 0);
}

void present_after(const PresentJob *job) {
  if (g_note.shown) {
    ScPaceFns f{sc_test_hooks.now ? sc_test_hooks.now : real_now,
                sc_test_hooks.wait_until ? sc_test_hooks.wait_until : real_wait_until, vk_present_flip,
                vk_present_flip_id};
    const u64 t0 = f.now();
    const int no_wait = g_note.n == 0 && gfx_present_hooks.dlssg_frames() != 0;
    u64 target = 0;
    const u64 t1 = sc_pace(&f, g_note.n, g_note.step, job->at, job->frame, no_wait, &target);
    if (rt_trace & RT_TRACE_PRESENT)
      rt_log("present: frame %llu interval %.3f ms, game %.3f ms, waited %.3f ms, %.3f ms past target, %d made",
             (unsigned long long)job->frame, g_have_prev ? (double)(t1 - g_prev_t1) / 1e6 : 0.0,
             g_have_prev ? (double)(i64)(job->queued - g_prev_queued) / 1e6 : 0.0, (double)(t1 - t0) / 1e6,
             target && target < t1 ? (double)(t1 - target) / 1e6 : 0.0, g_note.n > 0 ? g_note.n - 1 : 0);
    g_prev_t1 = t1;
    g_prev_queued = job->queued;
    g_have_prev = 1;
  }
  vk_pipeline_autosave();
  gfx_present_hooks.save_flush();
}

}  // namespace

u64 sc_pace(const ScPaceFns *f, int n, u64 step, u64 at, u64 frame, int no_wait, u64 *target) {
  const u64 t0 = f->now();
  const u64 base = at > t0 ? at : t0;
  for (int k = 1; k < n; k++) {
    const u64 t = base + (u64)(k - 1) * step;
    if (k > 1) f->wait_until(t);
    f->flip();
  }
  u64 tgt = n > 0 ? base + (u64)(n - 1) * step : (no_wait ? 0 : at);
  if (tgt && tgt > f->now()) f->wait_until(tgt);
  *target = tgt;
  const u64 t1 = f->now();
  f->flip_id(frame);
  return t1;
}

void gfx_present_install(void) {
  // Once per process: whoever chained an entry after the first call keeps it.
  static std::atomic<bool> installed{false};
  if (installed.exchange(true)) return;
  gfx_win_install();
  vk_hooks.window_release_vk = gfx_window_release_vk;
  vk_hooks.present_job = present_job;
  vk_hooks.present_after = present_after;
}
