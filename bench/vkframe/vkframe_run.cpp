// kzv_vkframe_run: boots a vkframe title as the program boots it, on the Vulkan back end, and
// measures it from the outside of the replay and of the front end, for the frame and replay
// benchmarks (bench_vk_title.cpp runs it as a child process):
//   - the front end's recording of a frame: on the game's thread, from the end of the last wait
//     before the frame's commands (a fence wait, the present pacing's sleep, or the previous
//     present) to the submission of those commands; what the game does between its API calls is
//     counted in;
//   - the replay of a submission: the exec_record entry of the Vulkan hooks, wall clock, and the
//     ops of its streams (END, JUMP, BEGIN and CALL are the walk's own and not counted);
//   - the frame time: the mean interval between presents.
// The first `skip` frames are left out of every figure (pipelines and first uses). After `frames`
// presents it prints one line and ends the process at once:
//   vkframe-run: frames F ms_per_frame M front_ns P replay_ns R replay_ops S submits N reuse_hits H reuse_looked L
//
// With KZV_TRACE=draw the replay's op-timing line follows it.
//
//   kzv_vkframe_run GAME_DIR PROFILE_DIR FRAMES SKIP
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "core/base/host.h"
#include "core/boot/rt_entry.h"
#include "gfx/cap/cap.h"
#include "gfx/qgx/api/qgx_api.h"
#include "gfx/qgx/api/qgx_api_win_int.h"
#include "gfx/qgx/api/qgx_obj.h"
#include "gfx/qgx/host/gfx.h"
#include "gfx/vk/device/vk_hooks.h"
#include "gfx/vk/exec/par/vk_exec_par.h"
#include "gfx/vk/exec/reuse/reuse_stats.h"
#include "gfx/vk/exec/vk_exec.h"
#include "platform/plat_clock.h"
#include "platform/plat_thread.h"

namespace {

u64 want_frames, skip_frames;

GfxBackend wrapped;
const GfxBackend *inner;
u32 (*inner_exec)(VkCommandBuffer cb, const u64 *handles, int n, u64 fence);

// The game's thread: when its last back-end call returned (0 before the first).
thread_local u64 last_return;

std::atomic<u64> presents, submits;
u64 present_at_skip;  // when the present of frame skip - 1 was made
// The first submission after that present; submissions are replayed in the order they were made.
std::atomic<u64> first_measured{~0ull};
std::atomic<u64> front_ns, replay_ns, replay_ops, replay_subs;
// The ops of a stream and of the streams it calls.
u64 ops_of(const op_hdr *h, int depth) {
  u64 n = 0;
  for (;;) {
    switch (h->op) {
      case OP_END: return n;
      case OP_JUMP: h = (const op_hdr *)(uintptr_t)((const p_jump *)qgx_op_payload(h))->target; continue;
      case OP_BEGIN: break;
      case OP_CALL:
        if (depth < 8) n += ops_of((const op_hdr *)(uintptr_t)((const p_jump *)qgx_op_payload(h))->target, depth + 1);
        break;
      default: n++; break;
    }
    h = qgx_op_next(h);
  }
}

u64 ops_in(const u64 *handles, int n) {
  u64 ops = 0;
  for (int i = 0; i < n; i++) ops += ops_of((const op_hdr *)(uintptr_t)handles[i], 0);
  return ops;
}

// The n-th submission (from 0) is measured when it follows the present of frame skip - 1.
bool measured(u64 n) { return n >= first_measured.load(); }

u32 exec_record(VkCommandBuffer cb, const u64 *handles, int n, u64 fence) {
  if (n <= 0) return inner_exec(cb, handles, n, fence);
  const u64 ops = ops_in(handles, n);
  // The chunked replay's statistics start with the measured submissions.
  if (replay_subs.load() == first_measured.load()) vk_exec_par_log();
  const u64 t0 = plat_now_ns();
  const u32 r = inner_exec(cb, handles, n, fence);
  const u64 dt = plat_now_ns() - t0;
  if (measured(replay_subs.fetch_add(1))) {
    replay_ns += dt;
    replay_ops += ops;
  }
  return r;
}

// The game's thread hands a frame's commands to the back end (directly, or as a held submission
// whose handles follow): the front end's recording of that frame ended here. The front end
// recorded exactly the ops the replay walks, so the replay's op count serves both.
void front_end_submitted(void) {
  const u64 now = plat_now_ns();
  if (measured(submits.fetch_add(1)) && last_return) front_ns += now - last_return;
}

u64 submit(const u64 *handles, int count) {
  front_end_submitted();
  const u64 f = inner->submit(handles, count);
  last_return = plat_now_ns();
  return f;
}

u64 submit_held(void **slot) {
  front_end_submitted();
  const u64 f = inner->submit_held(slot);
  last_return = plat_now_ns();
  return f;
}

int fence_wait(u64 fence, u64 timeout_ns) {
  const int r = inner->fence_wait(fence, timeout_ns);
  last_return = plat_now_ns();
  return r;
}

int fence_wait_issued(u64 fence, u64 timeout_ns) {
  const int r = inner->fence_wait_issued(fence, timeout_ns);
  last_return = plat_now_ns();
  return r;
}

// The present pacing's sleeps and yields (at an acquire) are waits too.
void pace_sleep(u32 ms) {
  plat_sleep_ms(ms);
  last_return = plat_now_ns();
}

void pace_yield(void) {
  plat_yield();
  last_return = plat_now_ns();
}

const QgxWinClock kPaceClock = {nullptr, pace_sleep, pace_yield};

void report_and_end(u64 now) {
  const u64 measured_frames = want_frames - skip_frames;
  const double ms = (double)(now - present_at_skip) / 1e6 / (double)measured_frames;
  // Draws reused and looked up over the whole run (with KZV_REUSE; the perf trace item clears them).
  printf("vkframe-run: frames %llu ms_per_frame %.3f front_ns %llu replay_ns %llu replay_ops %llu submits %llu "
         "reuse_hits %llu reuse_looked %llu\n",
         (unsigned long long)measured_frames, ms, (unsigned long long)front_ns.load(), (unsigned long long)replay_ns.load(),
         (unsigned long long)replay_ops.load(), (unsigned long long)(replay_subs.load() - first_measured.load()),
         (unsigned long long)ru_rs.hits, (unsigned long long)(ru_rs.hits + ru_rs.armed));
  fflush(stdout);
  // With the trace item "draw": where the replay's time went, per op kind.
  vk_exec_op_timing_log();
  vk_exec_par_log();
  fflush(stdout);
  _exit(0);
}

void present(tex_t *tex, const int crop[4], u64 time_ns) {
  const u64 now = plat_now_ns();
  const u64 k = presents.fetch_add(1);
  if (k + 1 == skip_frames) {
    present_at_skip = now;
    first_measured = submits.load();
  }
  if (k + 1 == want_frames) {
    // The replay may run on its own thread, behind the game: every submission made is counted.
    while (replay_subs.load() < submits.load()) usleep(1000);
    report_and_end(now);
  }
  inner->present(tex, crop, time_ns);
  last_return = plat_now_ns();
}

// Chosen once, when the front end first asks for its back end: the Vulkan entries are in
// vk_hooks by then.
const GfxBackend *wrap(const GfxBackend *be) {
  // A graphics capture (KZV_CAPTURE) records between the front end and the back end, inside
  // what is measured: its cost counts in the frame.
  be = cap_record_wrap(be);
  inner = be;
  wrapped = *be;
  wrapped.submit = submit;
  if (be->submit_held) wrapped.submit_held = submit_held;
  wrapped.fence_wait = fence_wait;
  if (be->fence_wait_issued) wrapped.fence_wait_issued = fence_wait_issued;
  wrapped.present = present;
  inner_exec = vk_hooks.exec_record;
  vk_hooks.exec_record = exec_record;
  return &wrapped;
}

void ended_early(void) {
  printf("vkframe-run: the game ended after %llu presents, before %llu\n", (unsigned long long)presents.load(),
         (unsigned long long)want_frames);
  fflush(stdout);
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 5) {
    fprintf(stderr, "usage: %s GAME_DIR PROFILE_DIR FRAMES SKIP\n", argv[0]);
    return 2;
  }
  want_frames = strtoull(argv[3], nullptr, 10);
  skip_frames = strtoull(argv[4], nullptr, 10);
  if (skip_frames < 1 || want_frames <= skip_frames) {
    fprintf(stderr, "%s: FRAMES must be above SKIP, and SKIP at least 1\n", argv[0]);
    return 2;
  }
  setenv("KZV_GAME_DIR", argv[1], 1);
  setenv("KZV_PROFILE_DIR", argv[2], 1);
  setenv("KZV_NO_LAUNCHER", "1", 1);
  setenv("KZV_GPU", "vulkan", 1);
  gfx_set_cap_wrap(wrap);
  qgx_win_set_clock(&kPaceClock);
  rt_on_exit(ended_early);
  char arg0[] = "kzv";
  char *args[] = {arg0, nullptr};
  rt_main(1, args);
  ended_early();
  return 3;
}
