// A game frame's start (the sleep) and its latency markers.
#include "core/base/cfg.h"
#include "core/base/host.h"
#include "core/diag/perf.h"
#include "gfx/present/dlss/sl_shim.h"
#include "gfx/present/dlss/sl_types.h"
#include "gfx/present/reflex/vk_reflex_state.h"
#include "platform/plat_clock.h"

namespace {

// Starts a game frame with a sleep and reports its progress as markers. A frame start goes through
// the bridge when that is usable, otherwise through the extension, and falls back to a bare time
// stamp if no sleep took place. The remaining entry points pass through mark, which makes the same
// choice of route. The start times kept here, 64 at a time, are what the latency statistics read
// at present.
void stamp(u64 id) { g_rfx.started[id % 64].store(plat_now_ns(), std::memory_order_relaxed); }

void bridge_start(u64 id) {
  const u32 v = cfg_version();
  // The mode is worked out again when the settings change or while none has been applied. If the
  // bridge refuses, sl_mode keeps its value, so at -1 the next frame tries again.
  if (v != g_rfx.sl_cfg_seen.load() || g_rfx.sl_mode.load() < 0) {
    g_rfx.sl_cfg_seen.store(v);
    const int m = vk_reflex_wanted_mode();
    if (m != g_rfx.sl_mode.load() && sl_shim_reflex_mode(m)) {
      rt_log("reflex: %s through Streamline", rfx_mode_text(m));
      g_rfx.sl_mode.store(m);
    }
  }
  g_rfx.sim_id.store(id);
  const u64 t0 = perf_begin();
  sl_shim_reflex_sleep(id);
  perf_end(PERF_PACE, t0);
  // Stamped after the sleep, so the measured latency leaves out the time slept.
  stamp(id);
  sl_shim_pcl_marker(SL_PCL_SIM_START, id);
}

// 1 when the frame started with a sleep and its marker.
bool extension_start(u64 id) {
  g_rfx.sim_id.store(id);
  plat_mutex_lock(&g_rfx.rl);
  const u32 v = cfg_version();
  if (v != g_rfx.cfg_seen && g_rfx.sc) {
    g_rfx.cfg_seen = v;
    rfx_apply_mode_locked(0);
  }
  // Covers both -1, not set, and 0, off; the caller then stamps the frame itself.
  if (!g_rfx.sc || g_rfx.mode <= 0) {
    plat_mutex_unlock(&g_rfx.rl);
    return false;
  }
  // Each sleep asks for a fresh value, for example 5 after 4. A failed sleep uses its number up
  // too, which is harmless since a timeline may skip values.
  g_rfx.sem_val += 1;
  VkLatencySleepInfoNV info{VK_STRUCTURE_TYPE_LATENCY_SLEEP_INFO_NV};
  info.signalSemaphore = g_rfx.sem;
  info.value = g_rfx.sem_val;
  const VkDevice dev = g_rfx.device;
  const PFN_vkWaitSemaphores wait = g_rfx.fn.wait;
  const VkResult r = g_rfx.fn.sleep(dev, g_rfx.sc, &info);
  // Counted before rl is let go, so release cannot see zero waiters and destroy the semaphore
  // between the sleep call and the wait.
  if (r == VK_SUCCESS) g_rfx.waiters++;
  plat_mutex_unlock(&g_rfx.rl);
  if (r != VK_SUCCESS) return false;
  // Outside the lock: the present thread may detach meanwhile; release waits for this wait.
  const u64 t0 = perf_begin();
  // The wait's result is ignored: after 50 ms the frame starts even without the signal.
  VkSemaphoreWaitInfo wi{VK_STRUCTURE_TYPE_SEMAPHORE_WAIT_INFO};
  wi.semaphoreCount = 1;
  wi.pSemaphores = &info.signalSemaphore;
  wi.pValues = &info.value;
  (void)wait(dev, &wi, RFX_WAIT_NS);
  perf_end(PERF_PACE, t0);
  plat_mutex_lock(&g_rfx.rl);
  if (--g_rfx.waiters == 0) plat_cond_broadcast(&g_rfx.idle);
  plat_mutex_unlock(&g_rfx.rl);
  stamp(id);
  plat_mutex_lock(&g_rfx.rl);
  // Checked again because the swapchain may have been detached or changed while rl was free.
  if (g_rfx.sc && g_rfx.mode > 0) {
    VkSetLatencyMarkerInfoNV mi{VK_STRUCTURE_TYPE_SET_LATENCY_MARKER_INFO_NV};
    mi.presentID = id;
    mi.marker = (VkLatencyMarkerNV)RFX_SIM_START;
    g_rfx.fn.marker(g_rfx.device, g_rfx.sc, &mi);
  }
  plat_mutex_unlock(&g_rfx.rl);
  return true;
}

void mark(u32 what, u64 id) {
  // Id 0 stands for no frame and is not reported.
  if (id == 0) return;
  if (rfx_bridge()) {
    // Only the input sample has its own bridge constant; the other markers pass with their numbers
    // unchanged.
    sl_shim_pcl_marker(what == RFX_INPUT_SAMPLE ? SL_PCL_INPUT_SAMPLE : what, id);
    return;
  }
  if (g_rfx.loaded.load() != 1) return;
  plat_mutex_lock(&g_rfx.rl);
  if (g_rfx.sc && g_rfx.mode > 0) {
    VkSetLatencyMarkerInfoNV mi{VK_STRUCTURE_TYPE_SET_LATENCY_MARKER_INFO_NV};
    mi.presentID = id;
    mi.marker = (VkLatencyMarkerNV)what;
    g_rfx.fn.marker(g_rfx.device, g_rfx.sc, &mi);
  }
  plat_mutex_unlock(&g_rfx.rl);
}

}  // namespace

void vk_reflex_frame_start(u64 id) {
  if (rfx_bridge()) {
    bridge_start(id);
    return;
  }
  if (g_rfx.loaded.load() == 1 && extension_start(id)) return;
  stamp(id);
}

void vk_reflex_input(void) {
  const u64 id = g_rfx.sim_id.load();
  if (id == 0) return;
  u64 last = g_rfx.input_marked.load();
  // Once per frame id, also when two polls race.
  if (last == id || !g_rfx.input_marked.compare_exchange_strong(last, id)) return;
  mark(RFX_INPUT_SAMPLE, id);
}

void vk_reflex_game_present(u64 id) {
  mark(RFX_SIM_END, id);
  mark(RFX_SUBMIT_START, id);
}

void vk_reflex_submitted(u64 id) { mark(RFX_SUBMIT_END, id); }

void vk_reflex_present(u64 id, int end) { mark(end ? RFX_PRESENT_END : RFX_PRESENT_START, id); }

int vk_reflex_on(void) {
  if (rfx_bridge()) return g_rfx.sl_mode.load() > 0;
  if (g_rfx.loaded.load() <= 0) return 0;
  plat_mutex_lock(&g_rfx.rl);
  const int on = g_rfx.mode > 0;
  plat_mutex_unlock(&g_rfx.rl);
  return on;
}
