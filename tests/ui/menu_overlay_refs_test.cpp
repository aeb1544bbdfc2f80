// The performance overlay's compact line, its full window and a notice, drawn by the menu's
// Vulkan back end at 1280x720 on a clock and statistics of the test's own, compared with the
// references in tests/ui/ref.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/base/cfg.h"
#include "core/diag/perf.h"
#include "core/diag/perfmon.h"
#include "core/diag/perfmon_int.h"
#include "gfx/present/gfx_present_hooks.h"
#include "tests/support/child.h"
#include "tests/ui/menu_offscreen.h"
#include "tests/ui/ref/ref_compare.h"
#include "ui/menu/look/menu_look.h"
#include "ui/menu/look/menu_look_int.h"
#include "ui/menu/menu.h"
#include "ui/menu/menu_int.h"

namespace {

constexpr u32 W = 1280, H = 720;
constexpr u64 kFrameNs = 16666667;
constexpr int kFrames = 130;  // more than the 120 intervals the graph holds

u64 g_now = 1000000000ull;
u64 fake_now(void) { return g_now; }

// The sampler thread is not started: the machine's numbers are the test's.
int no_thread(PlatThreadFn, void *, const char *, u64) { return 1; }

// Frame k's interval: 60 frames a second with a 25 ms hitch every 16th and a 40 ms one every 50th.
u64 interval(int k) { return k % 50 == 49 ? 40000000ull : k % 16 == 15 ? 25000000ull : kFrameNs; }

void machine_numbers(void) NO_THREAD_SAFETY_ANALYSIS {
  perfmon_set_gpu("Test GPU", nullptr, -1, 8192);
  plat_mutex_lock(&perfmon_lock);
  PerfStats &s = perfmon.stats;
  snprintf(s.cpu_name, sizeof s.cpu_name, "Test CPU, 8 threads");
  s.cpu_total_pct = 37.5f;
  s.cpu_game_pct = 12.5f;
  s.cpu_temp_c = 55;
  s.ram_used_mb = 9216;
  s.ram_total_mb = 16384;
  s.ram_game_mb = 1200;
  s.gpu_pct = 64;
  s.gpu_temp_c = 61;
  s.gpu_power_w = 120;
  s.gpu_clock_mhz = 1800;
  s.vram_used_mb = 1536;
  s.vram_total_mb = 8192;
  s.main_cpu_ms = 4.2f;
  s.render_cpu_ms = 2.6f;
  plat_mutex_unlock(&perfmon_lock);
}

struct Shot {
  const char *ref;      // reference name in tests/ui/ref
  const char *overlay;  // KZV_PERF_OVERLAY
  const char *notice;   // posted before the first frame, or null
  int x, y, w, h;       // the part compared: the overlay and a margin around it, so that one
                        // character changed is more than the share of pixels the comparison lets by
};

// The part of a W x H RGBA picture at (x, y), w x h.
std::vector<u8> crop(const std::vector<u8> &px, int x, int y, int w, int h) {
  std::vector<u8> out;
  out.reserve(4ull * (size_t)w * (size_t)h);
  for (int r = y; r < y + h; r++) {
    const u8 *row = px.data() + 4ull * ((size_t)r * W + (size_t)x);
    out.insert(out.end(), row, row + 4ull * (size_t)w);
  }
  return out;
}

void PrintTo(const Shot &s, std::ostream *os) { *os << s.ref; }

class MenuOverlayRef : public ::testing::TestWithParam<Shot> {};

TEST_P(MenuOverlayRef, MatchesItsReference) {
  const Shot shot = GetParam();
  const std::string dir = test_dir(std::string("menu_overlay_") + shot.ref);
  const ChildResult r = run_in_child([&] {
    setenv("KZV_VK_VALIDATION", "1", 1);
    setenv("KZV_MENU_LANG", "en", 1);
    cfg_set("KZV_MENU_THEME", "forgehall");
    perfmon_test_spawn(no_thread);
    menu_test_clock(fake_now);
    menu_notice_test_clock(fake_now);
    if (vk_init() != 1) {
      ADD_FAILURE() << "no device";
      _exit(1);
    }
    VkCtx *c = vk_ctx();
    cfg_set("KZV_PERF_OVERLAY", shot.overlay);
    if (shot.notice) menu_notice(shot.notice, 60);
    const MenuTarget t{c->instance, c->phys, c->device, c->gfx_family, c->gfx_queue,
                       VK_FORMAT_B8G8R8A8_UNORM, W, H, (int)W, (int)H, 0};
    const u64 waits[PERF_N] = {0, 0, 0, 2000000, 500000, 0};
    std::vector<u8> px;
    for (int k = 1; k <= kFrames; k++) {
      g_now += interval(k);
      perfmon_frame(g_now, interval(k), waits, 6000000, 100 * k);
      if (k == 1) {
        const char *name = nullptr;
        menu_overlay_frame((u64)k, &t, &name);  // starts the full overlay's statistics
        machine_numbers();
      } else if (k < kFrames) {
        const char *name = nullptr;
        menu_overlay_frame((u64)k, &t, &name);
      } else {
        px = menu_offscreen_frame(c, VK_FORMAT_B8G8R8A8_UNORM, W, H, (u64)k);
      }
    }
    if (!px.empty()) {
      const RefVerdict v = ref_compare(shot.ref, crop(px, shot.x, shot.y, shot.w, shot.h), shot.w, shot.h, dir);
      EXPECT_TRUE(v.ok) << v.why;
    }
    menu_vk_release();
    EXPECT_EQ(vk_validation_errors_total(), 0);
    fflush(stdout);
    _exit(::testing::Test::HasFailure() ? 1 : 0);
  });
  EXPECT_EQ(r.exit_code, 0) << r.output;
}

INSTANTIATE_TEST_SUITE_P(Shots, MenuOverlayRef,
                         ::testing::Values(Shot{"overlay-fps", "fps", nullptr, 1080, 0, 200, 32},
                                           Shot{"overlay-full", "full", nullptr, 980, 0, 300, 360},
                                           Shot{"overlay-notice", "off", "Screenshot saved: shots/kzv-0001.png", 440,
                                                0, 400, 48}),
                         [](const ::testing::TestParamInfo<Shot> &i) {
                           std::string n;
                           for (const char *p = i.param.ref; *p; p++) n += (*p == '-') ? '_' : *p;
                           return n;
                         });

}  // namespace
