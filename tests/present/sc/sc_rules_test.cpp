// The presenter's arithmetic: letterbox rectangles, image counts, present modes, crops and the
// present thread's pacing, each over a table.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "gfx/present/sc/gfx_present.h"
#include "gfx/present/sc/gfx_sc_int.h"
#include "tests/support/child.h"

namespace {

// Each table feeds plain numbers to one rule of the presenter and compares the result with the
// row's expected values. The rectangle, crop, image count and mode tests call their function once
// per row and look at what it returns or writes. The pacing test instead gives sc_pace a set of
// callbacks over a fake clock, so that flips are recorded with their times and nothing sleeps.
// That clock is static and shared by the pacing rows, which is why each row resets it before
// calling.
struct FitCase {
  const char *name;
  int cw, ch, dw, dh;
  bool stretch;
  GfxRect want;
};
// The side that does not fill the window is centred, with half pixels dropped: a 1080 wide square
// in 1919 starts at (1919 - 1080) / 2 = 419. A computed width is also rounded up to an even
// number: 4:3 at 101 high is 134.67 wide, becomes 136, and starts at 432. A picture without a
// positive size gets the whole window.
const FitCase kFit[] = {
    {"WideOnTaller", 1280, 720, 1920, 1200, false, {0, 60, 1920, 1080}},
    {"SquareOnOddWidth", 1000, 1000, 1919, 1080, false, {419, 0, 1080, 1080}},
    {"Same", 1920, 1080, 1920, 1080, false, {0, 0, 1920, 1080}},
    {"NarrowRoundsUpEven", 4, 3, 1001, 101, false, {432, 0, 136, 101}},
    {"NoPicture", 0, 720, 1920, 1080, false, {0, 0, 1920, 1080}},
    {"NegativeHeight", 1280, -1, 1920, 1080, false, {0, 0, 1920, 1080}},
    {"Stretch", 1280, 720, 1920, 1200, true, {0, 0, 1920, 1200}},
    {"StretchSquare", 1000, 1000, 1919, 1080, true, {0, 0, 1919, 1080}},
};
void PrintTo(const FitCase &c, std::ostream *os) { *os << c.name; }

class FitRect : public ::testing::TestWithParam<FitCase> {};

TEST_P(FitRect, Rectangle) {
  const FitCase &c = GetParam();
  // The setting is read from the environment: each case in a child of its own.
  ChildResult r = run_in_child([&c] {
    if (c.stretch) setenv("KZV_PICTURE_FIT", "stretch", 1);
    // Filled with values no row expects, so a rectangle left unwritten fails.
    GfxRect got{-1, -1, -1, -1};
    gfx_fit_rect(c.cw, c.ch, c.dw, c.dh, &got);
    if (got.x != c.want.x || got.y != c.want.y || got.w != c.want.w || got.h != c.want.h) {
      fprintf(stderr, "got {%d, %d, %d, %d}\n", got.x, got.y, got.w, got.h);
      // _exit does not flush stdio buffers, so the message is pushed out first.
      fflush(stderr);
      _exit(1);
    }
  });
  EXPECT_EQ(r.exit_code, 0) << r.output;
}

INSTANTIATE_TEST_SUITE_P(Table, FitRect, ::testing::ValuesIn(kFit),
                         [](const ::testing::TestParamInfo<FitCase> &i) { return std::string(i.param.name); });

struct CropCase {
  const char *name;
  int crop[4];
  bool none;
  int want[4];
};
// A negative corner moves to 0 and the size is kept, not shortened by the part cut off: -10 with
// width 300 gives 0 with width 300. A crop past the right edge loses the excess, 1280 - 1000 =
// 280. An empty crop, or one starting at or beyond an edge, falls back to the whole picture.
const CropCase kCrop[] = {
    {"None", {0, 0, 0, 0}, true, {0, 0, 1280, 720}},
    {"Inside", {10, 20, 300, 200}, false, {10, 20, 300, 200}},
    {"NegativeCorner", {-10, -5, 300, 200}, false, {0, 0, 300, 200}},
    {"OverRight", {1000, 0, 500, 720}, false, {1000, 0, 280, 720}},
    {"EmptyWidth", {0, 0, 0, 720}, false, {0, 0, 1280, 720}},
    {"RightOfPicture", {2000, 0, 100, 100}, false, {0, 0, 1280, 720}},
    {"BelowPicture", {0, 720, 100, 100}, false, {0, 0, 1280, 720}},
};
void PrintTo(const CropCase &c, std::ostream *os) { *os << c.name; }

class CropClamp : public ::testing::TestWithParam<CropCase> {};

TEST_P(CropClamp, NeverNegative) {
  const CropCase &c = GetParam();
  int got[4];
  sc_clamp_crop(c.none ? nullptr : c.crop, 1280, 720, got);
  for (int i = 0; i < 4; i++) EXPECT_EQ(got[i], c.want[i]) << i;
}

INSTANTIATE_TEST_SUITE_P(Table, CropClamp, ::testing::ValuesIn(kCrop),
                         [](const ::testing::TestParamInfo<CropCase> &i) { return std::string(i.param.name); });

struct CountCase {
  const char *name;
  u32 min, max;
  int fg;
  u32 count;
  int ahead, frames;
};
// A max of 0 means no upper limit. The rows fit min + 1 images, or min + 4 with frame generation,
// cut to the surface's max and to 8: min 6 asks for 10 and gets 8. The pictures ahead are count -
// min, here 8 - 6 = 2, but at least 1, as the row with max equal to min shows. Frame slots are 8
// with frame generation and 2 without.
const CountCase kCount[] = {
    {"Max3FrameGeneration", 2, 3, 1, 3, 1, 8},
    {"UnlimitedPlain", 2, 0, 0, 3, 1, 2},
    {"UnlimitedFrameGeneration", 2, 0, 1, 6, 4, 8},
    {"CappedAtEight", 6, 0, 1, 8, 2, 8},
    {"MaxEqualsMin", 3, 3, 0, 3, 1, 2},
};
void PrintTo(const CountCase &c, std::ostream *os) { *os << c.name; }

class ImageCount : public ::testing::TestWithParam<CountCase> {};

TEST_P(ImageCount, CountAheadSlots) {
  const CountCase &c = GetParam();
  const ScCount got = sc_image_count(c.min, c.max, c.fg);
  EXPECT_EQ(got.count, c.count);
  EXPECT_EQ(got.ahead, c.ahead);
  EXPECT_EQ(got.frames, c.frames);
}

INSTANTIATE_TEST_SUITE_P(Table, ImageCount, ::testing::ValuesIn(kCount),
                         [](const ::testing::TestParamInfo<CountCase> &i) { return std::string(i.param.name); });

struct ModeCase {
  const char *name;
  const char *want;
  std::vector<VkPresentModeKHR> offered;
  VkPresentModeKHR got;
  int missing;
};
// Fifo is the fallback for a mode that is not offered and for an unknown word. Only a missing
// mailbox raises the flag, which stays 0 for a missing immediate.
const ModeCase kMode[] = {
    {"Mailbox", "mailbox", {VK_PRESENT_MODE_FIFO_KHR, VK_PRESENT_MODE_MAILBOX_KHR}, VK_PRESENT_MODE_MAILBOX_KHR, 0},
    {"MailboxMissing", "mailbox", {VK_PRESENT_MODE_FIFO_KHR}, VK_PRESENT_MODE_FIFO_KHR, 1},
    {"Immediate", "immediate", {VK_PRESENT_MODE_IMMEDIATE_KHR, VK_PRESENT_MODE_FIFO_KHR},
     VK_PRESENT_MODE_IMMEDIATE_KHR, 0},
    {"ImmediateMissingSaysNothing", "immediate", {VK_PRESENT_MODE_FIFO_KHR}, VK_PRESENT_MODE_FIFO_KHR, 0},
    {"UnknownWordIsFifo", "vsync", {VK_PRESENT_MODE_MAILBOX_KHR, VK_PRESENT_MODE_FIFO_KHR},
     VK_PRESENT_MODE_FIFO_KHR, 0},
};
void PrintTo(const ModeCase &c, std::ostream *os) { *os << c.name; }

class PresentMode : public ::testing::TestWithParam<ModeCase> {};

TEST_P(PresentMode, Chosen) {
  const ModeCase &c = GetParam();
  // Starts at a value no row expects, so the call has to write the flag in every case.
  int missing = -1;
  EXPECT_EQ(sc_pick_mode(c.want, c.offered.data(), (u32)c.offered.size(), &missing), c.got);
  EXPECT_EQ(missing, c.missing);
}

INSTANTIATE_TEST_SUITE_P(Table, PresentMode, ::testing::ValuesIn(kMode),
                         [](const ::testing::TestParamInfo<ModeCase> &i) { return std::string(i.param.name); });

// A clock that only moves when the pacing waits, and a record of when each flip happened.
struct FakeClock {
  static u64 now;
  static std::vector<u64> flips;
  static std::vector<int> ids;
  static u64 read() { return now; }
  // Time never runs backwards here: waiting for a moment already past returns at once, as a real
  // wait would.
  static void wait_until(u64 t) {
    if (t > now) now = t;
  }
  // An untagged flip is recorded as id 0, which keeps it apart from the game's frame 77 in the
  // check on the last id.
  static void flip() {
    flips.push_back(now);
    ids.push_back(0);
  }
  static void flip_id(u64 frame) {
    flips.push_back(now);
    ids.push_back((int)frame);
  }
};
u64 FakeClock::now;
std::vector<u64> FakeClock::flips;
std::vector<int> FakeClock::ids;

struct PaceCase {
  const char *name;
  int n;
  u64 step, at, start;
  int no_wait;
  std::vector<u64> flips;  // times relative to start
  u64 target;              // relative to start, ~0 for none
};
constexpr u64 kMs = 1000000;
const PaceCase kPace[] = {
    // 2 generated pictures in a 33.3 ms game interval: base, +11.1, +22.2 (the game's picture).
    {"TwoGenerated", 3, 11100000, 0, 1000 * kMs, 0, {0, 11100000, 22200000}, 22200000},
    // The first queued picture goes at once, the rest from the target on.
    {"TwoGeneratedFutureBase", 3, 11100000, 1005 * kMs, 1000 * kMs, 0, {0, 16100000, 27200000}, 27200000},
    {"PlainTargetAhead", 0, 0, 1004 * kMs, 1000 * kMs, 0, {4 * kMs}, 4 * kMs},
    {"PlainTargetPastIsImmediate", 0, 0, 990 * kMs, 1000 * kMs, 0, {0}, ~0ull},
    {"PlainDlssFrameGenerationNoWait", 0, 0, 1004 * kMs, 1000 * kMs, 1, {0}, ~0ull},
};
void PrintTo(const PaceCase &c, std::ostream *os) { *os << c.name; }

class Pacing : public ::testing::TestWithParam<PaceCase> {};

TEST_P(Pacing, FlipTimes) {
  const PaceCase &c = GetParam();
  FakeClock::now = c.start;
  FakeClock::flips.clear();
  FakeClock::ids.clear();
  const ScPaceFns f{FakeClock::read, FakeClock::wait_until, FakeClock::flip, FakeClock::flip_id};
  u64 target = 0;
  const u64 t1 = sc_pace(&f, c.n, c.step, c.at, 77, c.no_wait, &target);
  ASSERT_EQ(FakeClock::flips.size(), c.flips.size());
  for (size_t i = 0; i < c.flips.size(); i++) EXPECT_EQ(FakeClock::flips[i] - c.start, c.flips[i]) << i;
  EXPECT_EQ(FakeClock::ids.back(), 77);  // the game's picture is the one tagged, and last
  EXPECT_EQ(t1, FakeClock::flips.back());
  if (c.target == ~0ull) {
    // With no wait expected, the target may be left at 0 or name a time that is not later than the
    // start.
    if (target) EXPECT_LE(target, c.start);
  } else {
    EXPECT_EQ(target - c.start, c.target);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, Pacing, ::testing::ValuesIn(kPace),
                         [](const ::testing::TestParamInfo<PaceCase> &i) { return std::string(i.param.name); });

}  // namespace
