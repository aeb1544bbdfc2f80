// The HDR state the presenter reports to the game; written when a swapchain is chosen, read live
// by every display query.
#include "gfx/present/gfx_hdr.h"

#include <atomic>

#include "gfx/present/gfx_hdr_int.h"

namespace {

constexpr u32 SDR_WHITE = 203;  // the reference white of SDR content, in nits

std::atomic<i32> g_on;
std::atomic<u32> g_peak;
std::atomic<u32> g_white{SDR_WHITE};

}  // namespace

bool gfx_hdr_output(u16 *peak, u16 *white) {
  if (g_on.load(std::memory_order_acquire)) {
    *peak = (u16)g_peak.load(std::memory_order_relaxed);
    *white = (u16)g_white.load(std::memory_order_relaxed);
    return true;
  }
  *peak = 0;
  *white = SDR_WHITE;
  return false;
}

void gfx_hdr_test_set(int on, u32 peak, u32 white) {
  g_peak.store(peak, std::memory_order_relaxed);
  g_white.store(white, std::memory_order_relaxed);
  g_on.store(on ? 1 : 0, std::memory_order_release);
}
