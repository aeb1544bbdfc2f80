// Whether a draw waits for a pipeline that is still being built. A per-frame pass never stalls: its
// draw is dropped for this frame and drawn again the next. Full-screen draws may wait out a small
// budget per frame (a missing full-screen pass shows more than a missing object), and a pass whose
// targets were not rendered in the recent frames (a one-shot pass: a cube-map bake, a thumbnail)
// waits up to 30 s, because it is never drawn again.
#include <atomic>
#include <cstring>

#include "core/base/cfg.h"
#include "core/base/host.h"
#include "core/diag/perf_count.h"
#include "gfx/qgx/host/gfx.h"
#include "gfx/vk/exec/prep/prep_int.h"
#include "gfx/vk/pipe/reg/vk_pipeline.h"
#include "platform/plat_clock.h"

namespace {

constexpr u64 FRAME_BUDGET_NS = 50000000;  // full-screen waits per frame and thread
constexpr u32 ONESHOT_WAIT_MS = 30000;
constexpr u64 LINE_MIN_NS = 2000000;  // shorter waits are not logged
constexpr u32 WAIT_LINES = 200;

const PrepSeams k_real = {vk_pipeline_graphics_async, vk_pipeline_graphics_async_low, plat_now_ns,
                          vk_exec_targets_recent};
PrepSeams seams = k_real;

std::atomic<int> skip_mode{-1};
std::atomic<u32> wait_lines{0};

// The full-screen budget of this thread.
thread_local u64 wait_frame = ~0ull;
thread_local u64 wait_left_ns;

const char *const k_mode_text[3] = {
    "only draws into per-frame passes (KZV_PIPE_SKIP=strict)",
    "draws into passes with a target the previous frame rendered",
    "those and full-screen draws (KZV_PIPE_SKIP=fullscreen)",
};

int pipe_memo_on() {
  if (dtl_pm->on < 0) dtl_pm->on = cfg_bool("KZV_PIPE_MEMO") ? 1 : 0;
  return dtl_pm->on;
}

// A draw of a few vertices that covers at least half of its pass.
bool full_screen(const VkExec *ex, int count) {
  if (count > 6) return false;
  const VkRect2D sc = vk_exec_scissor(ex);
  return 2 * (u64)sc.extent.width * sc.extent.height >= (u64)ex->pass_w * ex->pass_h;
}

// The whole milliseconds this draw may wait out of the frame's budget.
u32 budget_ms(const VkExec *ex, int mode, int count) {
  if (mode == PIPE_SKIP_FULLSCREEN || !full_screen(ex, count)) return 0;
  if (wait_frame != gfx_counters.frames) {
    wait_frame = gfx_counters.frames;
    wait_left_ns = FRAME_BUDGET_NS;
  }
  return (u32)(wait_left_ns / 1000000);
}

void wait_line(const VkExec *ex, u64 waited_ns, const char *reason, int pending, int count) {
  if (wait_lines.fetch_add(1, std::memory_order_relaxed) >= WAIT_LINES) return;
  char targets[512];
  vk_exec_targets_describe(const_cast<VkExec *>(ex), targets, sizeof targets);
  rt_log("vk_exec: frame %llu: a draw waited %.1f ms for its pipeline (%s%s): %u vertices, pass %ux%u, %s",
         (unsigned long long)gfx_counters.frames + 1, (double)waited_ns / 1e6, reason,
         pending ? ", skipped after all" : "", (u32)count, ex->pass_w, ex->pass_h, targets);
}

}  // namespace

int pipe_skip_mode(void) {
  int m = skip_mode.load(std::memory_order_relaxed);
  if (m >= 0) return m;
  const char *s = cfg_value("KZV_PIPE_SKIP");
  m = strcmp(s, "strict") == 0 || strcmp(s, "0") == 0        ? PIPE_SKIP_STRICT
      : strcmp(s, "fullscreen") == 0 || strcmp(s, "2") == 0 ? PIPE_SKIP_FULLSCREEN
                                                              : PIPE_SKIP_ANY;
  if (skip_mode.exchange(m) < 0) rt_log("vk_exec: draws skipped while their pipeline builds: %s", k_mode_text[m]);
  return m;
}

VkPipeline pipe_policy(VkExec *ex, VkPipeState *key, GfxShader *plain_vs, GfxShader *plain_fs, int count,
                       const VkPipeInfo **info, int *pending) {
  const int mode = pipe_skip_mode();
  *info = nullptr;
  *pending = 0;
  DrawPM *pm = dtl_pm;
  const u64 gen = vk_pipeline_swap_gen.load(std::memory_order_acquire);
  if (pipe_memo_on() && pm->valid && pm->gen == gen && memcmp(&pm->s, key, sizeof *key) == 0) {
    *info = pm->info;
    return pm->pipeline;
  }
  pm->valid = 0;

  const u32 allowed = budget_ms(ex, mode, count);
  const char *reason = allowed ? "full-screen" : nullptr;
  const u64 t0 = allowed ? seams.now_ns() : 0;
  VkPipeline p = VK_NULL_HANDLE;
  int ask = 1;
  if (key->vs != plain_vs || key->fs != plain_fs) {
    // A specialised pipeline is built in the background; until it exists the plain one draws.
    p = seams.async_low(key, info, pending);
    if (*pending) {
      key->vs = plain_vs;
      key->fs = plain_fs;
      *info = nullptr;
      *pending = 0;
    } else {
      ask = 0;
    }
  }
  if (ask) p = seams.async(key, info, pending, allowed);
  u64 waited = 0;
  if (allowed) {
    waited = seams.now_ns() - t0;
    wait_left_ns = waited < wait_left_ns ? wait_left_ns - waited : 0;
  }
  if (*pending && !seams.targets_recent(ex, mode > PIPE_SKIP_STRICT)) {
    // Nothing drew into these targets lately: the pass is not drawn again next frame.
    perf_count(PERF_CNT_ONESHOT_WAIT);
    reason = "one-shot";
    const u64 t1 = seams.now_ns();
    *info = nullptr;
    *pending = 0;
    p = seams.async(key, info, pending, ONESHOT_WAIT_MS);
    waited += seams.now_ns() - t1;
  }
  if (p && *info && !*pending) {
    pm->s = *key;
    pm->info = *info;
    pm->pipeline = p;
    pm->gen = gen;
    pm->valid = 1;
  }
  if (reason && waited >= LINE_MIN_NS) wait_line(ex, waited, reason, *pending, count);
  return p;
}

void prep_test_seams(const PrepSeams *s) { seams = s ? *s : k_real; }

void prep_policy_test_reset(void) {
  skip_mode.store(-1);
  wait_lines.store(0);
  wait_frame = ~0ull;
  wait_left_ns = 0;
  if (dtl_pm) {
    dtl_pm->on = -1;
    dtl_pm->valid = 0;
  }
}
