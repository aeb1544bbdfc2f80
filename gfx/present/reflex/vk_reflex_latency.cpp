// The time from a frame's start to its present, summed on the present thread.
#include "core/base/host.h"
#include "gfx/present/reflex/vk_reflex_state.h"
#include "platform/plat_clock.h"

namespace {

// Gathers start-to-present times and logs their average and worst every 600 accepted frames, then
// begins anew.
ReflexStats g_st;  // present thread only

const char *mode_name(void) {
  if (rfx_bridge()) {
    const int m = g_rfx.sl_mode.load();
    return m == 2 ? "boost, Streamline" : m == 1 ? "on, Streamline" : "off";
  }
  plat_mutex_lock(&g_rfx.rl);
  const int m = g_rfx.mode;
  plat_mutex_unlock(&g_rfx.rl);
  return m == 2 ? "boost" : m == 1 ? "on" : "off";
}

}  // namespace

void vk_reflex_shown(u64 id) {
  // Frame 70 shares slot 6 with frame 6, so a start is lost once 64 newer ids have passed.
  const u64 t0 = g_rfx.started[id % 64].load(std::memory_order_relaxed);
  const u64 now = plat_now_ns();
  // Drops frames without a start, and gaps above 200 ms, which would distort the average.
  if (id == 0 || t0 == 0 || now < t0 || now - t0 > 200000000ull) return;
  const u64 d = now - t0;
  g_st.sum += d;
  g_st.count += 1;
  if (d > g_st.worst) g_st.worst = d;
  if (g_st.count < 600) return;
  // Dividing by 6e8 combines 600 frames with 1e6 ns per ms.
  rt_log("reflex: start to present %.2f ms average, %.2f ms worst over 600 frames (Reflex %s)", (double)g_st.sum / 6e8,
         (double)g_st.worst / 1e6, mode_name());
  g_st = ReflexStats{};
}

ReflexStats vk_reflex_stats(void) { return g_st; }
