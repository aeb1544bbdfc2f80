// The motion-vector hooks called by four recording threads while the present thread turns the
// frames over and reads the results (run under the thread sanitizer too).
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <set>
#include <thread>
#include <vector>

#include "gfx/present/mv/mv_dlss_out.h"
#include "tests/present/mv/mv_world.h"

namespace {

TEST(MvThreads, FourRecordersAgainstThePresentThread) {
  MvFakes fk;
  vk_mv_set_jitter(1);
  mv_seams.out_record = [](VkCommandBuffer, const MvOutArgs *, MvOutImages *) { return 1; };
  {
    MvRing r{};
    r.ok = 1;
    r.f = VK_FORMAT_B10G11R11_UFLOAT_PACK32;
    g_ring = r;
  }
  CamBlock b = CamBlock::basic(64, 36);
  alignas(16) static float obj[4][48];
  for (int t = 0; t < 4; t++) obj[t][3] = (float)t;
  // The present thread opens frame f; each recorder draws it a few times and reports; then the
  // frame is presented and the next one opened, as the replay and the present thread take turns.
  constexpr u64 kFrames = 300;
  std::atomic<u64> frame{0};
  std::atomic<int> done{0};
  std::atomic<int> stop{0};
  std::vector<std::thread> rec;
  for (int t = 0; t < 4; t++)
    rec.emplace_back([&, t] {
      u64 op = 0, last = 0;
      while (!stop.load()) {
        const u64 f = frame.load();
        if (f == last) {
          std::this_thread::yield();
          continue;
        }
        last = f;
        for (int k = 0; k < 3; k++) {
          VkMvView scene{};
          scene.frame = f;
          scene.ncolor = 1;
          scene.color[0] = {img(10), VK_FORMAT_B10G11R11_UFLOAT_PACK32, 64, 36, 0, 0, 0};
          scene.depth = {img(1), VK_FORMAT_D32_SFLOAT, 64, 36, 0, 0, 0};
          vk_mv_pass_begin(&scene);
          VkMvView v = draw_view(&b, f, 64, 36);
          v.ub3 = {(u64)(uintptr_t)obj[t], 192};
          v.order = ((u64)t << 20) | op++;
          vk_mv_draw(&v);
          VkMvDraw d{(const void *)0x10, (VkPipelineLayout)(uintptr_t)0x20, 0, 0x1000 + 64 * (u64)t, 36, 0, 1, 0, 1};
          vk_mv_capture(&v, &d);
          vk_mv_pass_end(&scene);
          VkMvView hud = scene;
          hud.depth = {};
          vk_mv_pass_begin(&hud);
        }
        done.fetch_add(1);
      }
    });
  int outputs = 0;
  for (u64 f = 1; f <= kFrames; f++) {
    done.store(0);
    frame.store(f);
    // Meanwhile the previous frame's results are read, as the present thread does.
    const int crop[4] = {0, 0, 64, 36};
    VkMvFrame out;
    outputs += vk_mv_frame_inputs(VK_NULL_HANDLE, 0, crop, &out);
    while (done.load() < 4) std::this_thread::yield();
    vk_mv_frame(f);
    const MvCam c = mv_ready_camera();
    EXPECT_EQ(c.frame, f);
    EXPECT_EQ(c.cut, f == 1 ? 1 : 0);
    plat_mutex_lock(&g_mv.ml);
    g_mv.ring_frame[f % 3] = f;
    plat_mutex_unlock(&g_mv.ml);
  }
  stop.store(1);
  for (auto &t : rec) t.join();
  EXPECT_EQ(outputs, (int)kFrames - 1);
  // Each slot holds the 12 captures of its last frame.
  plat_mutex_lock(&g_mv.ml);
  for (const MvSlot &s : g_mv.slot) EXPECT_EQ(s.n, 12);
  plat_mutex_unlock(&g_mv.ml);
  EXPECT_EQ(fk.xfb_records.load(), 12 * (int)kFrames);
  // At most one picture a frame, whatever the threads' interleaving.
  std::map<u64, int> per_frame;
  for (const auto &c : fk.hud) per_frame[c.frame]++;
  EXPECT_EQ(per_frame.size(), kFrames);
  for (const auto &[f, n] : per_frame) EXPECT_EQ(n, 1) << f;
  // The shared copy of the camera block got the jitter once a frame.
  EXPECT_EQ((u64)fk.patched.load(), kFrames);
  // Every capture of a slot lies inside the vertices it used.
  plat_mutex_lock(&g_mv.ml);
  for (const MvSlot &s : g_mv.slot) {
    u32 end = 0;
    for (int i = 0; i < s.n; i++) end = std::max(end, s.caps[i].first + s.caps[i].count);
    EXPECT_EQ(end, s.used);
  }
  plat_mutex_unlock(&g_mv.ml);
  g_ring = MvRing{};
}

}  // namespace
