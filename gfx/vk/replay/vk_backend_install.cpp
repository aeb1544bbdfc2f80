// Registration of the "vulkan" table with the front end, the choice between the replay thread
// and replay on the submitting thread, and the orderly stop of the self tests.
#include <atomic>

#include "core/base/cfg.h"
#include "core/base/host.h"
#include "gfx/qgx/api/qgx_hooks.h"
#include "gfx/qgx/host/gfx.h"
#include "gfx/qgx/host/gfx_frame.h"
#include "gfx/vk/device/vk_device.h"
#include "gfx/vk/device/vk_hooks.h"
#include "gfx/vk/diag/vk_crumbs.h"
#include "gfx/vk/diag/vk_cs_hash.h"
#include "gfx/vk/diag/vk_dump_frame.h"
#include "gfx/vk/diag/vk_passtime.h"
#include "gfx/vk/diag/vk_rtstats.h"
#include "gfx/vk/diag/vk_timeline.h"
#include "gfx/vk/exec/xfer/vk_exec_xfer.h"
#include "gfx/vk/replay/vk_backend_int.h"
#include "gfx/vk/sync/vk_sync.h"

namespace {
// Holds -1 until the first read, then 0 or 1 for the rest of the run; the test reset puts -1 back
// so the setting is read again.
std::atomic<int> g_async{-1};
}  // namespace

int vk_replay_async(void) {
  int v = g_async.load(std::memory_order_acquire);
  if (v >= 0) return v;
  v = cfg_bool("KZV_REPLAY_ASYNC") ? 1 : 0;
  int expected = -1;
  // Several threads may reach the first read together. The one that swaps out the -1 writes the
  // log line, and the losers skip it; the load below gives them all the stored value.
  if (g_async.compare_exchange_strong(expected, v))
    rt_log("vk: replay %s (KZV_REPLAY_ASYNC=%d)",
           v ? "on its own thread, at most one frame behind the game" : "on the submitting thread", v);
  return g_async.load(std::memory_order_acquire);
}

int vk_be_replay_async(void) {
  // The back end is compared on each call and the result is not stored, so only the setting itself
  // is cached.
  if (gfx_backend() == &gfx_null_backend) return 0;
  return vk_replay_async();
}

int replay_on(void) { return vk_be_replay_async(); }

void vk_replay_async_test_reset(void) { g_async.store(-1); }

void vk_backend_install(void) {
  static std::atomic<int> installed;
  gfx_set_vulkan_backend(&vk_table);
  gfx_set_replay_async(vk_be_replay_async);
  gfx_set_replayed_submits(vk_be_replayed_submits);
  gfx_frame_set_start_hook([](u64 id) { vk_hooks.reflex_frame_start(id); });
  vk_perf_install();
  vk_tl_install();
  vk_pt_install();
  vk_crumbs_install();
  vk_rtstats_install();
  vk_cs_hash_install();
  vk_dump_install();
  // A repeated install sets the table and hooks again, but the exchange lets the exit hook be
  // registered only once.
  if (!installed.exchange(1)) rt_on_exit(gfx_exit_log);
}

void vk_backend_shutdown(void) {
  // The order matters: replaying an item can hand a picture to the present thread, so the ring is
  // emptied before that thread is waited for. Only when both are idle are the synchronisation,
  // memory and device taken down.
  replay_drain(DR_FINISH);
  replay_log_final();
  vk_present_drain();
  vk_sync_shutdown();
  vk_hooks.rtstats_shutdown();
  vk_hooks.dump_shutdown();
  vk_exec_xfer_shutdown();
  vk_hooks.mem_shutdown();
  vk_shutdown();
}
