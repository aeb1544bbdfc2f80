// AcquireTexture: the next texture in rotation, held back until one period after it was last
// shown and, with ACQUIRE_GPU, until the GPU no longer reads it for display.
#include <atomic>

#include "core/base/host.h"
#include "cpu/hostfn.h"
#include "cpu/kern_link.h"
#include "gfx/qgx/api/qgx_api_core_sync.h"
#include "gfx/qgx/api/qgx_api_win.h"
#include "gfx/qgx/api/qgx_api_win_int.h"
#include "gfx/qgx/host/gfx.h"
#include "gfx/qgx/host/gfx_frame.h"
#include "gfx/qgx/procs/qgx_procs.h"

namespace {

constexpr u64 kWaitNs = 1000000000;  // a GPU wait gives up after one second
constexpr u64 kLineEvery = 1800;     // acquires per statistics line

// Counters of the presenting thread; atomics only so that tests may read them from another.
std::atomic<u64> acq_n, acq_waits, acq_ns;
std::atomic<int> acq_mode{-1};

int decide_mode(void) { return rt_knob("ACQUIRE_GPU", "1"); }
void announce_mode(int mode) {
  rt_log("qgx: an acquired image waits for the GPU to finish the frame that replaced it %s (KZV_ACQUIRE_GPU)",
         mode == 0 ? "off" : mode == 2 ? "in the B blocks" : "on");
}

constexpr auto R = std::memory_order_relaxed;

// Texture i must not be drawn into while the GPU may still be showing it.
void acquire_wait(const win_t *w, int i) {
  if (!qgx_knob_on(qgx_knob_mode(&acq_mode, decide_mode, announce_mode))) return;
  const u64 f = qgx_win_release_fence(w, i);
  const u64 n = acq_n.fetch_add(1, R) + 1;
  const GfxBackend *b = gfx_backend();
  if (f && b->fence_done() < f) {
    const u64 t0 = qgx_win_now();
    (void)b->fence_wait(f, kWaitNs);
    acq_waits.fetch_add(1, R);
    acq_ns.fetch_add(qgx_win_now() - t0, R);
  }
  if (n % kLineEvery == 0) {
    rt_log("qgx: acquires since the last line: %llu, %llu waited for the GPU, %.1f ms waited per acquire",
           (unsigned long long)kLineEvery, (unsigned long long)acq_waits.load(R),
           (double)acq_ns.load(R) / 1e6 / (double)kLineEvery);
    acq_waits.store(0, R);
    acq_ns.store(0, R);
  }
}

void acquire(Cpu *c) {
  int away = kern_core_away();
  qgx_win_acquire(arg_p<win_t>(c, 0), arg_p<sync_t>(c, 1), arg_p<i32>(c, 2));
  ret_x(c, 0);
  kern_core_back(&away);
}

}  // namespace

void qgx_win_acquire(win_t *w, sync_t *sync, i32 *index) {
  // A window refused at Initialize keeps its counts; a rotation beyond four textures would pace
  // by slots the record does not have.
  if (!w || w->magic != QGX_WIN_MAGIC || w->active < 0 || w->active > 4)
    rt_fatal("qgx: WindowAcquireTexture on window %p, which has no valid texture rotation", (void *)w);
  int i = 0;
  if (w->active) {
    // Unsigned, so that the counter wraps instead of overflowing after years of frames.
    i = (int)((u32)w->next % (u32)w->active);
    w->next = (i32)((u32)w->next + 1);
  }
  *index = i;
  if (w->avail[i]) qgx_win_sleep_until(w->avail[i]);
  acquire_wait(w, i);
  gfx_frame_start();
  if (sync) {
    std::atomic_ref<u64>(sync->fence).store(0, std::memory_order_relaxed);
    std::atomic_ref<u32>(sync->fenced).store(QGX_SYNC_ACQUIRED, std::memory_order_release);
  }
}

QgxWinAcqStats qgx_win_acq_stats(void) {
  return QgxWinAcqStats{acq_n.load(R), acq_waits.load(R), acq_ns.load(R), acq_mode.load(R)};
}

void qgx_win_acquire_reset(void) {
  acq_n.store(0);
  acq_waits.store(0);
  acq_ns.store(0);
  acq_mode.store(-1);
}

QGX_ENTRY(qgxWindowAcquireTexture, acquire);
