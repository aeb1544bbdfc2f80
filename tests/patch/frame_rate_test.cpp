// Frame pacing through the title's own frame loop: KZV_FPS forcing the present interval, the
// hook's installation, the tick count and the game-speed measurement.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/boot/gamelib.h"
#include "core/patch/frame_step.h"
#include "core/patch/frame_step_int.h"
#include "core/patch/patch.h"
#include "cpu/hostfn.h"
#include "tests/patch/patch_world.h"

namespace {

size_t count(const std::string &s, const std::string &what) {
  size_t n = 0;
  for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
  return n;
}

u32 game_clock() { return *reinterpret_cast<const u32 *>(rt_main_addr(rt_version()->game_clock)); }

// Runs n frames of the title's loop on a frame object; its present interval afterwards.
u32 run_frames(Cpu *c, u8 *frame, u64 n) {
  rt_call(c, title_symbol("kzt_frame_loop"), 2, frame, n);
  return *reinterpret_cast<u32 *>(frame + 0x210);
}

struct FpsCase {
  const char *fps;
  u32 interval;
  const char *logged;  // nullptr: the game keeps choosing
};

TEST(FrameRate, KzvFpsForcesThePresentInterval) {
  const FpsCase cases[] = {
      {"60", 1, "game: present interval fixed at 1 (KZV_FPS 60; the game's value was 2)"},
      {"30", 2, "game: present interval fixed at 2 (KZV_FPS 30; the game's value was 2)"},
      {"auto", 2, nullptr},
      {"600", 2, nullptr},
      {"3", 2, nullptr},
  };
  for (const FpsCase &k : cases) {
    const u32 want = k.interval;
    ChildResult r = patched_title_run({std::string("KZV_FPS=") + k.fps}, [=](Cpu *c) {
      // The game's virtual call of its frame update now leads to the patch page.
      const u64 slot = *reinterpret_cast<const u64 *>(rt_main_addr(rt_version()->frame_slot));
      EXPECT_EQ(slot, rt_game()->patch_page + PATCH_FRAME_UPDATE);
      u8 *frame = patch_alloc(0x220);
      const u32 clock0 = game_clock();
      EXPECT_EQ(run_frames(c, frame, 4), want);
      // The game's own update ran every frame.
      EXPECT_EQ(game_clock() - clock0, 4u);
    });
    EXPECT_EQ(r.exit_code, 0) << k.fps << "\n" << r.output;
    if (k.logged) EXPECT_EQ(count(r.output, k.logged), 1u) << r.output;
    if (!k.logged) EXPECT_EQ(count(r.output, "present interval fixed"), 0u) << r.output;
  }
}

TEST(FrameRate, AutoGivesTheGamesValueBack) {
  ChildResult r = patched_title_run({"KZV_FPS=60"}, [](Cpu *c) {
    u8 *frame = patch_alloc(0x220);
    EXPECT_EQ(run_frames(c, frame, 3), 1u);
    setenv("KZV_FPS", "auto", 1);
    EXPECT_EQ(run_frames(c, frame, 3), 2u);
    // Forced again later: the game's value is saved afresh.
    *reinterpret_cast<u32 *>(frame + 0x210) = 3;
    setenv("KZV_FPS", "60", 1);
    EXPECT_EQ(run_frames(c, frame, 1), 1u);
    setenv("KZV_FPS", "auto", 1);
    EXPECT_EQ(run_frames(c, frame, 1), 3u);
  });
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(count(r.output, "game: present interval fixed at 1 (KZV_FPS 60; the game's value was 2)"), 1u) << r.output;
  EXPECT_EQ(count(r.output, "game: present interval fixed at 1 (KZV_FPS 60; the game's value was 3)"), 1u) << r.output;
  EXPECT_EQ(count(r.output, "game: present interval chosen by the game again (KZV_FPS auto)"), 2u) << r.output;
  const size_t fixed = r.output.find("fixed at 1"), back = r.output.find("chosen by the game again");
  EXPECT_LT(fixed, back) << r.output;
}

// FRAME_TRACE: one line per frame with the frame object's times in milliseconds.
TEST(FrameRate, FrameTraceLinesFollowTheKnob) {
  const struct {
    const char *knob;
    size_t lines;
  } cases[] = {{"KZV_FRAME_TRACE=1", 3}, {"KZV_FRAME_TRACE=0", 0}, {"KZV_FRAME_TRACE=", 0}};
  for (const auto &k : cases) {
    ChildResult r = patched_title_run({k.knob}, [](Cpu *c) {
      u8 *frame = patch_alloc(0x220);
      *reinterpret_cast<u64 *>(frame + 0x128) = 31250;  // 1 ms in ticks of the guest counter
      *reinterpret_cast<u64 *>(frame + 0xE8) = 62500;
      *reinterpret_cast<u32 *>(frame + 0x214) = 3;
      *reinterpret_cast<u64 *>(frame + 0x218) = 15625;
      run_frames(c, frame, 3);
    });
    EXPECT_EQ(r.exit_code, 0) << k.knob << "\n" << r.output;
    EXPECT_EQ(count(r.output, "meas 1.00 cpu 2.00 ts 0.00 iv 3 acc 0.50"), k.lines) << k.knob << "\n" << r.output;
    EXPECT_EQ(count(r.output, "frame: period "), k.lines) << r.output;
  }
}

// The GPU's lag: its latest timestamp against the frame's own, in either direction.
TEST(FrameRate, FrameTraceShowsTheGpuLag) {
  ChildResult r = patched_title_run({"KZV_FRAME_TRACE=1"}, [](Cpu *c) {
    u8 *frame = patch_alloc(0x220);
    *reinterpret_cast<u64 *>(frame + 0xF0) = 100000;  // the frame's stamp
    frame_rate_set_gpu_stamp([] { return (u64)100000 + 62500; });
    run_frames(c, frame, 1);
    frame_rate_set_gpu_stamp([] { return (u64)100000 - 15625; });
    run_frames(c, frame, 1);
    frame_rate_set_gpu_stamp([] { return (u64)0; });  // no GPU timestamp yet
    run_frames(c, frame, 1);
  });
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(count(r.output, " ts 2.00 "), 1u) << r.output;
  EXPECT_EQ(count(r.output, " ts -0.50 "), 1u) << r.output;
  EXPECT_EQ(count(r.output, " ts 0.00 "), 1u) << r.output;
}

struct InstallCase {
  const char *what;
  u64 frame_update_less;  // 1: the row lacks frame_update
  u64 frame_slot_less;    // 1: the row lacks frame_slot
  i64 slot_shift;         // the row names another slot of the table
  FrameHook result;
  const char *logged;
};

// A row that cannot be hooked says so once and leaves the game's pacing alone.
TEST(FrameRate, RowsThatCannotBeHooked) {
  const InstallCase cases[] = {
      {"no frame update", 1, 0, 0, FRAME_HOOK_NO_ADDRESS,
       "game: no frame update address for game version 1.8.0: KZV_FPS has no effect"},
      {"no slot", 0, 1, 0, FRAME_HOOK_NO_ADDRESS,
       "game: no frame update address for game version 1.8.0: KZV_FPS has no effect"},
      {"another slot", 0, 0, -8, FRAME_HOOK_FOREIGN_SLOT, "not the frame update: KZV_FPS has no effect"},
  };
  for (const InstallCase &k : cases) {
    const InstallCase kk = k;
    ChildResult r = patched_title_run({}, [kk](Cpu *) {
      RtVersion row = *rt_version();
      if (kk.frame_update_less) row.frame_update = 0;
      if (kk.frame_slot_less) row.frame_slot = 0;
      row.frame_slot += (u64)kk.slot_shift;
      const u64 *other = reinterpret_cast<const u64 *>(rt_main_addr(rt_version()->frame_slot - 8));
      const u64 before = *other;
      EXPECT_EQ(frame_rate_install(row, rt_game()->patch_page), kk.result);
      EXPECT_EQ(*other, before);
    });
    EXPECT_EQ(r.exit_code, 0) << k.what << "\n" << r.output;
    EXPECT_EQ(count(r.output, k.logged), 1u) << k.what << "\n" << r.output;
  }
}

TEST(FrameStep, PresentsCountDisplayIntervals) {
  in_patched_title({}, [](Cpu *) {
    const struct {
      u32 interval;
      u64 ticks;
    } cases[] = {{0, 1}, {1, 1}, {2, 2}, {3, 3}};
    for (const auto &k : cases) {
      const u64 before = frame_step_ticks();
      frame_step_present(0, k.interval);
      EXPECT_EQ(frame_step_ticks() - before, k.ticks) << k.interval;
    }
  });
}

u64 fake_now;
u64 fake_clock() { return fake_now; }

// The game's clock against real time over windows of at least 5 s.
TEST(FrameStep, SpeedOverFiveSeconds) {
  ChildResult r = patched_title_run({"KZV_FPS=auto"}, [](Cpu *c) {
    frame_step_test_clock(fake_clock);
    u8 *frame = patch_alloc(0x220);
    const u64 s = 1000000000ull;
    // Window 1: 300 game frames (5 s of game time) in 5 s, interval changes 2 -> 1 -> 2.
    const struct {
      u64 at;
      u32 interval;
      u64 frames_before;
    } presents[] = {{0, 2, 0},         {s, 2, 60},         {2 * s, 1, 60},      {3 * s, 1, 60},
                    {4 * s, 1, 60},    {5 * s, 2, 60},     // window 2: twice as fast
                    {7 * s, 2, 300},   {9 * s, 2, 300},    {10 * s, 2, 0}};
    for (const auto &p : presents) {
      if (p.frames_before) run_frames(c, frame, p.frames_before);
      fake_now = 100 * s + p.at;
      frame_step_present(fake_now, p.interval);
    }
    frame_step_test_clock(nullptr);
  });
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(count(r.output, "game: speed "), 2u) << r.output;
  EXPECT_NE(r.output.find("game: speed 1.00x over 5.0 s (5 frames, 2 interval changes, KZV_FPS auto)"),
            std::string::npos)
      << r.output;
  EXPECT_NE(r.output.find("game: speed 2.00x over 5.0 s (3 frames, 0 interval changes, KZV_FPS auto)"),
            std::string::npos)
      << r.output;
}

}  // namespace
