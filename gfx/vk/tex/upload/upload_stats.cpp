// Upload counters, their report, and the upload log of KZV_TEX_UP_LOG.
#include <cstdlib>

#include "core/base/cfg.h"
#include "core/base/host.h"
#include "gfx/qgx/api/qgx_hooks.h"
#include "gfx/qgx/host/gfx.h"
#include "gfx/vk/tex/upload/upload_int.h"
#include "gfx/vk/tex/upload/vk_tex_upload.h"

// The counters have two readers. tex_upload_stats_take hands over the ru_ totals and n_checks and
// zeroes them, so each report covers the time since the previous one, while vk_texture_stats
// leaves n_uploads and n_reuploads running. The log keeps its own budget, read from the settings
// at the first logged upload.
UpCounters up_cnt;

namespace {

// KZV_TEX_UP_LOG lines left (-1 until read) and the presented frame they start at.
i64 g_log_left GUARDED_BY(tex_lock) = -1;
u64 g_log_at GUARDED_BY(tex_lock) = 0;

i64 setting_or(const char *key, i64 def) {
  i64 v = def;
  return setting_number(key, &v) ? v : def;
}

}  // namespace

void tex_upload_stats_take(TexUploadStats *out) {
  UpCounters &c = up_cnt;
  *out = TexUploadStats{c.ru_n, c.ru_bytes, c.ru_ns, c.ru_wt_n, c.ru_wt_bytes, c.ru_wt_ns, c.n_checks};
  c.ru_n = c.ru_bytes = c.ru_ns = 0;
  c.ru_wt_n = c.ru_wt_bytes = c.ru_wt_ns = 0;
  c.n_checks = 0;
}

void vk_texture_stats(u64 *images, u64 *uploads, u64 *reuploads) {
  tex_lock_enter();
  if (images) *images = tex_reg.by_key.n;
  if (uploads) *uploads = up_cnt.n_uploads;
  if (reuploads) *reuploads = up_cnt.n_reuploads;
  tex_lock_leave();
}

void up_log_upload(const Tex *e, int again) {
  if (g_log_left < 0) {
    g_log_left = setting_or("KZV_TEX_UP_LOG", 0);
    // A negative setting must not stay, since below zero means unread and the settings would be
    // looked up again at every upload.
    if (g_log_left < 0) g_log_left = 0;
    const i64 at = setting_or("KZV_TEX_UP_LOG_AT", 2300);
    g_log_at = at > 0 ? (u64)at : 0;
  }
  if (g_log_left <= 0) return;
  const u64 frame = gfx_stats().frames;
  // Returns before the count drops, so early uploads cost no lines: with 5 lines and start frame
  // 2300, the first five uploads from frame 2300 on are logged.
  if (frame < g_log_at) return;
  g_log_left--;
  const qgx_texdesc &d = e->t.d;
  rt_log("vk: upload at frame %llu: %#llx %ux%ux%u fmt %#x levels %u, %.1f KiB%s, game %lld submits ahead",
         (unsigned long long)frame, (unsigned long long)e->pub.addr, d.width, d.height, d.depth, (unsigned)d.format,
         e->pub.levels, tex_storage_size(e) / 1024.0, again ? " (again)" : "",
         (long long)(qgx_submit_count() - gfx_replayed_submits()));
}

void tex_upload_test_reset(void) {
  tex_lock_enter();
  up_cnt = UpCounters{};
  g_log_left = -1;
  g_log_at = 0;
  tex_lock_leave();
  // These settings are atomics, so their reset needs no tex_lock.
  up_settings_reset();
  up_astc_copy_test_reset();
  up_glyphs_test_reset();
}
