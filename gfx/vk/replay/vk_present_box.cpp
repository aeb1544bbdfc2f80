// The present of a picture: the per-frame notes, then the one-slot mailbox to the "vk present"
// thread, which submits the picture's frame with the timeline value reserved for it. A picture
// without a colour image is skipped, but its reserved value is still signalled so that the
// values the game holds all come true.
#include <atomic>

#include "core/base/host.h"
#include "core/diag/perf.h"
#include "gfx/qgx/api/qgx_obj.h"
#include "gfx/qgx/host/gfx.h"
#include "gfx/vk/device/vk_device.h"
#include "gfx/vk/replay/vk_backend_int.h"
#include "gfx/vk/sync/vk_sync.h"

namespace {

PlatMutex pl;
PlatCond pcv;
struct Mailbox {
  int pending;  // a job waits to be taken
  int busy;     // the present thread works on a job up to its submission
  int started;  // the present thread was started
  PresentJob job;
};
Mailbox box GUARDED_BY(pl);

std::atomic<u32> g_last_format{~0u};
std::atomic<int> g_skips{0};

void present_main(void *) {
  for (;;) {
    plat_mutex_lock(&pl);
    while (!box.pending) plat_cond_wait(&pcv, &pl);
    const PresentJob job = box.job;
    box.pending = 0;
    box.busy = 1;
    plat_cond_broadcast(&pcv);
    plat_mutex_unlock(&pl);

    const u64 got = vk_hooks.present_job(&job);
    if (job.value && got != job.value)
      rt_fatal("vk: the present of frame %llu signalled %llu, queued as %llu", (unsigned long long)job.frame,
               (unsigned long long)got, (unsigned long long)job.value);

    // Read before the mailbox is let go: whoever waited for the idle present thread may change
    // the hooks as soon as it is.
    void (*after)(const PresentJob *) = vk_hooks.present_after;
    plat_mutex_lock(&pl);
    box.busy = 0;
    plat_cond_broadcast(&pcv);
    plat_mutex_unlock(&pl);
    after(&job);
  }
}

void hand_over(const VkTexImage *img, const int *crop, u64 at, u64 queued, u64 frame, u64 value) {
  plat_mutex_lock(&pl);
  if (!box.started) {
    if (!plat_thread_spawn(present_main, nullptr, "vk present", 0)) {
      plat_mutex_unlock(&pl);
      rt_fatal("vk: cannot start the present thread");
    }
    box.started = 1;
  }
  while (box.pending) plat_cond_wait(&pcv, &pl);
  PresentJob &j = box.job;
  j = PresentJob{};
  j.image = img->image;
  j.format = img->format;
  j.w = (int)img->width;
  j.h = (int)img->height;
  j.has_crop = crop != nullptr;
  if (crop)
    for (int i = 0; i < 4; i++) j.crop[i] = crop[i];
  j.frame = frame;
  j.at = at;
  j.queued = queued;
  j.value = value;
  box.pending = 1;
  plat_cond_broadcast(&pcv);
  plat_mutex_unlock(&pl);
}

}  // namespace

void vk_present_drain(void) {
  plat_mutex_lock(&pl);
  if (box.pending || box.busy) {
    const u64 t0 = perf_begin();
    while (box.pending || box.busy) plat_cond_wait(&pcv, &pl);
    plat_mutex_unlock(&pl);
    perf_end(PERF_DRAIN, t0);
    return;
  }
  plat_mutex_unlock(&pl);
}

void present_image(const tex_t *tex, const int *crop, u64 at, u64 queued, u64 frame, u64 value) {
  vk_hooks.reflex_submitted(frame);
  vk_hooks.mv_frame(frame);
  if (vk_hooks.pt_on()) vk_hooks.pt_frame(frame);
  vk_hooks.spec_frame(frame);
  vk_hooks.exec_present_note(frame);
  vk_hooks.exec_frame_log(tex, frame);
  vk_hooks.mem_census(frame);
  if (vk_hooks.dump_armed()) vk_hooks.dump_present(frame);
  __atomic_store_n(&gfx_counters.validation_errors, (u64)vk_validation_errors_total(), __ATOMIC_RELAXED);

  const VkTexImage *img = tex ? vk_hooks.texture_get(tex) : nullptr;
  if (img && img->image && (img->aspect & VK_IMAGE_ASPECT_COLOR_BIT)) {
    const u32 qgx_format = (u32)tex->d.format;
    if (g_last_format.exchange(qgx_format) != qgx_format)
      rt_log("vk: present of QGX format %#x (Vulkan %d) from frame %llu", qgx_format, (int)img->format,
             (unsigned long long)frame);
    vk_hooks.upload_flush(0);
    hand_over(img, crop, at, queued, frame, value);
    if (vk_hooks.rdoc_active()) {
      vk_present_drain();
      vk_hooks.rdoc_after_present(frame);
    }
    return;
  }
  if (g_skips.fetch_add(1) < 8)
    rt_log("vk: present of texture %p (format %#x) skipped: no colour image", (const void *)tex,
           tex ? (unsigned)tex->d.format : 0u);
  if (!value) return;
  vk_present_drain();
  const u64 got = vk_sync_submit(nullptr, 0);
  if (got != value)
    rt_fatal("vk: skipped present signalled %llu, queued as %llu", (unsigned long long)got, (unsigned long long)value);
}

int vk_present_thread_started(void) {
  plat_mutex_lock(&pl);
  const int v = box.started;
  plat_mutex_unlock(&pl);
  return v;
}

void vk_present_test_reset(void) {
  g_last_format.store(~0u);
  g_skips.store(0);
}
