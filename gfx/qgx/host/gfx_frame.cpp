// The frame hooks of the window entries: the start of a game frame and the end of a presented
// one, where the shot series and shot requests are served and a timed run (--seconds) ends with
// its screenshot and summary.
#include "gfx/qgx/host/gfx_frame.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "core/base/host.h"
#include "core/boot/rt_boot.h"
#include "core/kernel/kern.h"
#include "gfx/qgx/api/qgx_obj.h"
#include "gfx/qgx/host/gfx.h"
#include "gfx/qgx/host/gfx_frame_int.h"
#include "platform/plat_clock.h"
#include "platform/plat_proc.h"

namespace {

std::atomic<u64> frame_id;
std::atomic<int> ending;
std::atomic<int> end_asked;  // rt_end_after_present
std::atomic<void (*)(int)> exit_fn;
std::atomic<void (*)(u64)> start_hook;  // told each frame's id at its start; null: nobody

void run_end(int code);

void timed_run_end(tex_t *tex) {
  // The run's picture was asked for on the command line: a run without it has failed.
  if (const char *shot = rt_config()->shot) {
    char err[160];
    switch (save_shot(tex, shot, err, sizeof err)) {
      case SHOT_OK:
        break;
      case SHOT_FORMAT:
        rt_fatal("boot: --shot supports 8-bit RGBA and BGRA and the HDR RGB10A2 targets, the presented texture has "
                 "QGX format %#x",
                 tex->d.format);
      case SHOT_NO_MEMORY:
        rt_fatal("boot: out of memory for the shot");
      default:
        rt_fatal("boot: cannot write %s", shot);
    }
  }
  run_end(0);
}

// The end of a run that its own code asked for: the frame summary, the exit list and the save
// flush, then the exit (or the test's stand-in).
void run_end(int code) {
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
  if (tex) series_shot(tex, n);
  // A shot asked for by another thread (the control pipe, the capture recorder) is no reason to
  // end the game: one that cannot be taken is logged and skipped.
  if (char *path = shot_request_take()) {
    char err[160];
    if (!tex)
      rt_log("boot: shot %s skipped: the present has no texture", path);
    else if (save_shot(tex, path, err, sizeof err) != SHOT_OK)
      rt_log("boot: shot %s skipped: %s", path, err);
    free(path);
  }
  if (end_asked.exchange(0)) {
    if (!ending.exchange(1)) run_end(0);
    return;
  }
  const double seconds = rt_config()->seconds;
  if (seconds <= 0 || !tex) return;
  const u64 now = kern_now_ns();
  if (now < rt_guest_start_ns || (double)(now - rt_guest_start_ns) < seconds * 1e9) return;
  // Presents from another window may race here; one of them ends the run.
  if (ending.exchange(1)) return;
  timed_run_end(tex);
}

u64 gfx_frame_id(void) { return frame_id.load(std::memory_order_relaxed); }

void rt_end_after_present(void) { end_asked.store(1); }

void gfx_frame_set_exit(void (*fn)(int code)) {
  exit_fn.store(fn);
  ending.store(0);
  end_asked.store(0);
}
