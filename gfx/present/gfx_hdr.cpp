// The HDR state the presenter reports to the game; written when a swapchain is chosen, read live
// by every display query.
#include "gfx/present/gfx_hdr.h"

#include <atomic>

#include "core/base/cfg.h"
#include "gfx/present/gfx_hdr_int.h"

namespace {

constexpr u32 SDR_WHITE = 203;    // the reference white of SDR content, in nits
constexpr u32 FAKE_PEAK = 1000;   // what a faked HDR display claims

std::atomic<i32> g_on;
std::atomic<u32> g_peak;
std::atomic<u32> g_white{SDR_WHITE};
// KZV_HDR_FAKE: -1 until read, then 0 off, 1 on, 2 on in the B blocks of an A/B comparison.
std::atomic<int> g_fake{-1};

bool fake_on(void) {
  int m = g_fake.load(std::memory_order_relaxed);
  if (m < 0) {
    m = rt_knob("HDR_FAKE", "0");
    g_fake.store(m, std::memory_order_relaxed);
  }
  return m == 1 || (m == 2 && rt_ab() == 1);
}

}  // namespace

bool gfx_hdr_output(u16 *peak, u16 *white) {
  if (g_on.load(std::memory_order_acquire)) {
    *peak = (u16)g_peak.load(std::memory_order_relaxed);
    *white = (u16)g_white.load(std::memory_order_relaxed);
    return true;
  }
  if (fake_on()) {
    *peak = FAKE_PEAK;
    *white = SDR_WHITE;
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

int gfx_hdr_on(void) { return g_on.load(std::memory_order_acquire); }
u32 gfx_hdr_white(void) { return g_white.load(std::memory_order_relaxed); }
u32 gfx_hdr_peak(void) { return g_peak.load(std::memory_order_relaxed); }

void gfx_hdr_fake_reset(void) { g_fake.store(-1, std::memory_order_relaxed); }
