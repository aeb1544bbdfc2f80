// The "vk shadow" thread: syncs the pools a recording touches while the part is still being
// recorded, and gives the part's merge writes their bases early, so that the sync at the part
// boundary is left with the pools touched late.
#include <cstdlib>

#include "core/base/cfg.h"
#include "core/base/host.h"
#include "gfx/vk/mem/pool/vk_pool_int.h"
#include "gfx/vk/mem/shadow/early_int.h"
#include "gfx/vk/replay/vk_backend.h"
#include "platform/plat_clock.h"

int n_early_base;
std::atomic<int> early_mode;
std::atomic<void (*)(void)> early_round_test;
std::atomic<u64> early_yields;

namespace {

// Each thread has its own stop flag, so that a thread started after a stop never sees the flag
// of the one before.
struct EarlyThread {
  PlatThread *t;
  std::atomic<int> quit;
};
// The thread's handle: taken by early_init under shadow_lock, and by early_stop without it, since
// the thread may hold shadow_lock for a whole round while it is being stopped.
PlatMutex early_lock ACQUIRED_AFTER(shadow_lock);
EarlyThread *early_th GUARDED_BY(early_lock);

constexpr u64 kWaitNs = 50'000'000;  // bounds a missed wake

const char *mode_text(int m) { return m == 0 ? "off" : m == 2 ? "in the B blocks" : "on"; }

// Waits until there is work and the mode lets the thread do it; false when asked to stop.
bool wait_work(EarlyThread *th) EXCLUDES(touch_lock) {
  plat_mutex_lock(&touch_lock);
  while (!th->quit.load(std::memory_order_acquire) &&
         !((nstouch > 0 || want_new.load() != 0) && shadow_mode_now(early_mode.load())))
    (void)plat_cond_wait_ns(&touch_cv, &touch_lock, kWaitNs);
  bool go = !th->quit.load(std::memory_order_acquire);
  plat_mutex_unlock(&touch_lock);
  return go;
}

PoolRec *pop_touched(void) EXCLUDES(touch_lock) {
  plat_mutex_lock(&touch_lock);
  PoolRec *r = nstouch > 0 ? stouch[--nstouch] : nullptr;
  plat_mutex_unlock(&touch_lock);
  return r;
}

void early_main(void *arg) {
  auto *th = static_cast<EarlyThread *>(arg);
  while (wait_work(th)) {
    const i32 wants = sync_wants.load();
    plat_mutex_lock(&shadow_lock);
    if (wants) {
      // A sync waits for the lock: it does the work, this thread only stands aside.
      plat_mutex_unlock(&shadow_lock);
      early_yields.fetch_add(1);
      plat_yield();
      continue;
    }
    const u64 t0 = plat_now_ns();
    if (PoolRec *r = pop_touched()) {
      sdone_drain();
      sync_fence = r->sfence;
      sync_pools(&r, 1, r->sfence, __atomic_load_n(&vk_replay_submit, __ATOMIC_ACQUIRE));
      shs.early++;
    }
    if (auto fn = early_round_test.load()) fn();
    want_new.store(0);
    spend_take();
    early_base_round();
    shs.t_early += plat_now_ns() - t0;
    plat_mutex_unlock(&shadow_lock);
  }
}

}  // namespace

void early_init(void) {
  const int m = rt_knob("SHADOW_EARLY", "1");
  rt_log("mem: early shadow syncs %s (KZV_SHADOW_EARLY)", mode_text(m));
  early_mode.store(m);
  plat_mutex_lock(&early_lock);
  if (!m || early_th) {
    plat_mutex_unlock(&early_lock);
    return;
  }
  auto *th = static_cast<EarlyThread *>(calloc(1, sizeof(EarlyThread)));
  if (!th) rt_fatal("vk: cannot start the shadow thread");
  // Joinable, so that memory shutdown can wait for the thread to leave the shadows alone.
  th->t = plat_thread_new(early_main, th, "vk shadow");
  if (!th->t) rt_fatal("vk: cannot start the shadow thread");
  early_th = th;
  plat_mutex_unlock(&early_lock);
}

void early_stop(void) {
  plat_mutex_lock(&early_lock);
  EarlyThread *th = early_th;
  early_th = nullptr;
  plat_mutex_unlock(&early_lock);
  if (!th) return;
  plat_mutex_lock(&touch_lock);
  th->quit.store(1, std::memory_order_release);
  plat_cond_broadcast(&touch_cv);
  plat_mutex_unlock(&touch_lock);
  plat_thread_join(th->t);
  free(th);
}

int early_running(void) {
  plat_mutex_lock(&early_lock);
  int on = early_th != nullptr;
  plat_mutex_unlock(&early_lock);
  return on;
}
