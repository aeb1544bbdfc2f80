// The frame hooks of the window entries: the start of a game frame and the end of a presented
// one, where a timed run (--seconds) ends with its screenshot and summary.
#include "gfx/qgx/host/gfx_frame.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "core/base/host.h"
#include "core/boot/rt_boot.h"
#include "core/diag/diag_png.h"
#include "core/kernel/kern.h"
#include "gfx/qgx/api/qgx_obj.h"
#include "gfx/qgx/host/gfx.h"
#include "gfx/qgx/host/gfx_frame_int.h"
#include "platform/plat_clock.h"
#include "platform/plat_proc.h"

namespace {

std::atomic<u64> frame_id;
std::atomic<int> ending;
std::atomic<void (*)(int)> exit_fn;
std::atomic<void (*)(u64)> start_hook;  // told each frame's id at its start; null: nobody

// Reads the presented texture back and writes it as a PNG. Only 8-bit RGBA and BGRA textures can
// be saved; anything else is reported rather than written as a wrong picture.
bool save_shot(tex_t *tex, const char *path, char *err, size_t errsz) {
  const u32 w = tex->d.width, h = tex->d.height, fmt = tex->d.format;
  const bool bgra = fmt == QGX_FORMAT_BGRA8 || fmt == QGX_FORMAT_BGRA8_SRGB;
  if (!bgra && fmt != QGX_FORMAT_RGBA8 && fmt != QGX_FORMAT_RGBA8_SRGB) {
    snprintf(err, errsz, "texture format %#x cannot be saved as a picture yet", fmt);
    return false;
  }
  if (!w || !h || w > 16384 || h > 16384) {
    snprintf(err, errsz, "texture size %ux%u cannot be saved", w, h);
    return false;
  }
  u8 *px = (u8 *)malloc((size_t)w * h * 4);
  if (!px) {
    snprintf(err, errsz, "out of memory for a %ux%u picture", w, h);
    return false;
  }
  const QGXcopyRegion r = {0, 0, 0, (i32)w, (i32)h, 1};
  // The present was only queued: the draws of this frame may not even be recorded yet, so the
  // texture's last known writer says nothing. The run ends here, so all queued work is finished
  // first and the picture is the one the frame drew.
  gfx_backend()->finish();
  gfx_backend()->read_texels(tex, nullptr, &r, px, (i64)w * 4, (i64)w * h * 4);
  if (bgra)
    for (size_t i = 0; i < (size_t)w * h * 4; i += 4) {
      const u8 t = px[i];
      px[i] = px[i + 2], px[i + 2] = t;
    }
  const int ok = diag_png_write(path, px, w, h, err, errsz);
  free(px);
  return ok != 0;
}

void timed_run_end(tex_t *tex) {
  int code = 0;
  if (const char *shot = rt_config()->shot) {
    char err[160];
    if (save_shot(tex, shot, err, sizeof err)) {
      rt_log("boot: screenshot %s", shot);
    } else {
      rt_log("boot: --shot %s not written: %s", shot, err);
      code = 1;
    }
  }
  const GfxStats s = gfx_stats();
  rt_logf("boot: frames %llu presented (qgx calls %llu, distinct %llu, unimplemented %llu, validation errors %llu, "
          "shader failures %llu, draws skipped %llu)\n",
          (unsigned long long)s.frames, (unsigned long long)s.qgx_calls, (unsigned long long)s.qgx_distinct,
          (unsigned long long)s.unimplemented, (unsigned long long)s.validation_errors,
          (unsigned long long)s.shader_failures, (unsigned long long)s.draws_skipped);
  // A test that replaces the exit keeps the process: nothing is finished for it.
  if (!exit_fn.load()) rt_exit_run();
  if (kern_exit_flush && !kern_exit_flush()) {
    rt_log("boot: the final save flush FAILED; the last saved progress may be lost; exiting with code %d",
           KERN_EXIT_SAVE_FAILED);
    code = KERN_EXIT_SAVE_FAILED;
  }
  fflush(nullptr);
  if (void (*fn)(int) = exit_fn.load()) {
    fn(code);
    return;
  }
  plat_exit(code);
}

}  // namespace

// The id is what the latency markers are told: the frame's start hook (Reflex's sleep and first
// marker) gets it. The frame count is read atomically: a back end that presents on a thread of its
// own raises it there while the game acquires.
void gfx_frame_start(void) {
  const u64 id = __atomic_load_n(&gfx_counters.frames, __ATOMIC_RELAXED) + 1;
  frame_id.store(id, std::memory_order_relaxed);
  if (void (*fn)(u64) = start_hook.load(std::memory_order_acquire)) fn(id);
}

void gfx_frame_set_start_hook(void (*fn)(u64 id)) { start_hook.store(fn, std::memory_order_release); }

void rt_frame_presented(tex_t *tex, u64 n) {
  const double seconds = rt_config()->seconds;
  if (seconds <= 0 || !tex) return;
  const u64 now = kern_now_ns();
  if (now < rt_guest_start_ns || (double)(now - rt_guest_start_ns) < seconds * 1e9) return;
  // Presents from another window may race here; one of them ends the run.
  if (ending.exchange(1)) return;
  timed_run_end(tex);
}

u64 gfx_frame_id(void) { return frame_id.load(std::memory_order_relaxed); }

void gfx_frame_set_exit(void (*fn)(int code)) {
  exit_fn.store(fn);
  ending.store(0);
}
