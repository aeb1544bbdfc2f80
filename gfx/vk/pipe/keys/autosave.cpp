// The background saver: keys every 2 s when some are pending, the cache every 20 s when new
// pipelines were built and the game is not in a race.
#include <atomic>

#include "core/base/host.h"
#include "core/patch/race_scene.h"
#include "gfx/vk/pipe/keys/keys_int.h"
#include "platform/plat_clock.h"

namespace {

std::atomic<int> started{0};

u64 now_ms(void) { return plat_now_ns() / 1000000; }

int keys_pending(void) {
  plat_mutex_lock_shared(&g_pipe.lock);
  int n = g_keys.pend_n != 0;
  plat_mutex_unlock_shared(&g_pipe.lock);
  return n;
}

void autosave_main(void *) {
  plat_thread_priority(PLAT_PRIO_BELOW_NORMAL);
  u64 last_keys = now_ms(), last_ms = now_ms(), last_n = 0;
  for (;;) {
    plat_sleep_ms(500);
    if (!g_pipe.ready.load(std::memory_order_acquire)) continue;
    u64 now = now_ms();
    if (now - last_keys >= 2000 && keys_pending()) {
      keys_flush();
      last_keys = now;
    }
    if (now - last_ms < 20000 || race_scene_on()) continue;
    plat_mutex_lock_shared(&g_pipe.lock);
    u64 n = g_pipe.stats.graphics + g_pipe.stats.compute;
    plat_mutex_unlock_shared(&g_pipe.lock);
    if (n == last_n) continue;
    last_n = n;
    last_ms = now;
    vk_pipeline_save();
  }
}

}  // namespace

void vk_pipeline_autosave(void) {
  if (!g_pipe.ready.load(std::memory_order_acquire) || started.load(std::memory_order_relaxed)) return;
  if (started.exchange(1)) return;
  if (!plat_thread_spawn(autosave_main, nullptr, "pipe autosave", 0))
    rt_log("vk_pipeline: cannot start the autosave thread; the cache is saved at exit only");
}
