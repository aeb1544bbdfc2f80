// The window builder, Initialize, the window's settings and its crop.
#include <cstdlib>

#include "core/base/host.h"
#include "tests/gfx/window/win_fixture.h"
#include "tests/support/fatal_case.h"

namespace {

// The fields start with values the defaults do not have, so each check tells a field that was
// written from one left alone. Interval goes from 5 to 1, the counts from 3 to 0 and the third
// slot to null, while the device stays 0xD0.
TEST_F(WinTest, BuilderDefaultsKeepTheDeviceAndSetIntervalOne) {
  WinBuilderObj b;
  b.rec.dev = 0xD0;
  b.rec.native = 0x77;
  b.rec.ntex = 3;
  b.rec.active = 3;
  b.rec.interval = 5;
  b.rec.tex[2] = &tex[2].rec;
  wcall(qgxp_qgxWindowBuilderSetDefaults, {b.a()});
  EXPECT_EQ(wcall(qgxp_qgxWindowBuilderGetDevice, {b.a()}), 0xD0u);
  EXPECT_EQ(wcall(qgxp_qgxWindowBuilderGetNativeWindow, {b.a()}), 0u);
  EXPECT_EQ(wcall(qgxp_qgxWindowBuilderGetNumTextures, {b.a()}), 0u);
  EXPECT_EQ(wcall(qgxp_qgxWindowBuilderGetPresentInterval, {b.a()}), 1u);
  EXPECT_EQ(b.rec.active, 0);
  EXPECT_EQ(b.rec.tex[2], nullptr);
}

TEST_F(WinTest, BuilderSettersAndGetters) {
  WinBuilderObj b;
  wcall(qgxp_qgxWindowBuilderSetDefaults, {b.a()});
  wcall(qgxp_qgxWindowBuilderSetDevice, {b.a(), 0xDE});
  wcall(qgxp_qgxWindowBuilderSetNativeWindow, {b.a(), 0xAB});
  // The cast through u32 zero-extends, so the register holds 0xFFFFFFFD, as a 32-bit register
  // write would leave it. Cutting the getter's result to i32 brings -3 back.
  wcall(qgxp_qgxWindowBuilderSetPresentInterval, {b.a(), (u64)(u32)-3});  // not checked
  EXPECT_EQ(wcall(qgxp_qgxWindowBuilderGetDevice, {b.a()}), 0xDEu);
  EXPECT_EQ(wcall(qgxp_qgxWindowBuilderGetNativeWindow, {b.a()}), 0xABu);
  EXPECT_EQ((i32)wcall(qgxp_qgxWindowBuilderGetPresentInterval, {b.a()}), -3);

  // Three textures first, then two: the third slot keeps its pointer but is out of range.
  u64 three[3] = {wa(&tex[0].rec), wa(&tex[1].rec), wa(&tex[2].rec)};
  wcall(qgxp_qgxWindowBuilderSetTextures, {b.a(), 3, wa(three)});
  u64 two[2] = {wa(&tex[3].rec), wa(&tex[1].rec)};
  wcall(qgxp_qgxWindowBuilderSetTextures, {b.a(), 2, wa(two)});
  EXPECT_EQ(wcall(qgxp_qgxWindowBuilderGetNumTextures, {b.a()}), 2u);
  EXPECT_EQ(b.rec.tex[2], &tex[2].rec);
  EXPECT_EQ(wcall(qgxp_qgxWindowBuilderGetNumActiveTextures, {b.a()}), 2u) << "0 active means all";
  // Index 2 gives 0 although its slot still holds a pointer, so the getter has to go by the
  // texture count, not by the slot. Index -1 arrives as 0xFFFFFFFF and must be refused too.
  const struct {
    i32 index;
    u64 want;
  } rows[] = {{0, wa(&tex[3].rec)}, {1, wa(&tex[1].rec)}, {2, 0}, {3, 0}, {4, 0}, {-1, 0}};
  for (const auto &r : rows)
    EXPECT_EQ(wcall(qgxp_qgxWindowBuilderGetTexture, {b.a(), (u64)(u32)r.index}), r.want) << "index " << r.index;
  // An active count set explicitly outlives a later SetTextures: with three textures the getter
  // still answers 2, where a stored 0 would have given 3.
  wcall(qgxp_qgxWindowBuilderSetNumActiveTextures, {b.a(), 2});
  wcall(qgxp_qgxWindowBuilderSetTextures, {b.a(), 3, wa(three)});
  EXPECT_EQ(wcall(qgxp_qgxWindowBuilderGetNumActiveTextures, {b.a()}), 2u);
  // The null array passes because the count is 0; with a count of 2 it ends the process, as
  // BuilderNullArray shows.
  wcall(qgxp_qgxWindowBuilderSetTextures, {b.a(), 0, 0});  // no textures, no array: accepted
  EXPECT_EQ(wcall(qgxp_qgxWindowBuilderGetNumTextures, {b.a()}), 0u);
}

// Builder counts and active counts, as Initialize sees them.
struct InitRow {
  i32 ntex, active;
  bool ok;
  // The active count after 0 has been replaced by ntex. The replacement happens on refusal as
  // well: {5, 0} is refused and still stores 5.
  i32 want_active;
  const char *line;  // the refusal's line, or null
};

// The rows pin two limits: 2 to 4 textures, and an active count from 2 up to the texture count.
// {1, 0} fails because its 0 becomes 1, {3, 4} because more are active than exist, and {3, 1}
// because one is too few to rotate.
TEST_F(WinTest, InitializeAcceptsTwoToFourTexturesInRotation) {
  const InitRow rows[] = {
      {1, 0, false, 1, "qgx: WindowInitialize with 1 textures, 1 active"},
      {5, 0, false, 5, "qgx: WindowInitialize with 5 textures, 5 active"},
      {3, 4, false, 4, "qgx: WindowInitialize with 3 textures, 4 active"},
      {3, 1, false, 1, "qgx: WindowInitialize with 3 textures, 1 active"},
      {0, 0, false, 0, "qgx: WindowInitialize with 0 textures, 0 active"},
      {2, 0, true, 2, nullptr},
      {4, 0, true, 4, nullptr},
      {4, 3, true, 3, nullptr},
  };
  for (const InitRow &r : rows) {
    SCOPED_TRACE(testing::Message() << r.ntex << " textures, " << r.active << " active");
    WinBuilderObj b;
    wcall(qgxp_qgxWindowBuilderSetDefaults, {b.a()});
    b.rec.native = 0x99;
    b.rec.ntex = r.ntex;  // set directly: the builder's own setter refuses five
    b.rec.active = r.active;
    // All four slots are filled whatever ntex says, since an accepted window is expected to hold
    // the fourth pointer even when it has two textures.
    for (int i = 0; i < 4; ++i) b.rec.tex[i] = &tex[i].rec;
    WinObj w;
    w.rec.pace = 123;  // Initialize starts the record over
    u64 ok = 9;
    const std::string out = stderr_of([&] { ok = wcall(qgxp_qgxWindowInitialize, {w.a(), b.a()}); });
    EXPECT_EQ(ok, r.ok ? 1u : 0u);
    // A refused window still gets its magic, counts, native handle and interval; what differs is
    // that its slots stay null. A valid magic alone therefore does not show that a window can be
    // used.
    EXPECT_EQ(w.rec.magic, QGX_WIN_MAGIC);
    EXPECT_EQ(w.rec.ntex, r.ntex);
    EXPECT_EQ(w.rec.active, r.want_active);
    EXPECT_EQ(w.rec.native, 0x99u);
    EXPECT_EQ(w.rec.interval, 1);
    EXPECT_EQ(w.rec.pace, 0u);
    EXPECT_EQ(w.rec.tex[0], r.ok ? &tex[0].rec : nullptr);
    EXPECT_EQ(w.rec.tex[3], r.ok ? &tex[3].rec : nullptr);
    if (r.line) {
      EXPECT_NE(out.find(r.line), std::string::npos) << out;
    } else {
      EXPECT_EQ(out.find("qgx: WindowInitialize"), std::string::npos) << out;
    }
  }
}

TEST_F(WinTest, InitializeTracesTheFirstTexture) {
  const u32 saved = rt_trace;
  rt_trace |= RT_TRACE_GFX;
  WinObj w;
  const std::string out = stderr_of([&] { EXPECT_TRUE(init(w, 3, 2)); });
  // rt_trace belongs to the whole process, so the saved mask goes back as soon as the output is
  // captured, and later tests do not run with tracing on.
  rt_trace = saved;
  EXPECT_NE(out.find("qgx: WindowInitialize 3 textures, interval 2, first 1280x720 format 0x25"), std::string::npos)
      << out;
}

TEST_F(WinTest, WindowSettings) {
  WinObj w;
  ASSERT_TRUE(init(w, 4, 1));
  w.rec.native = 0x4242;
  EXPECT_EQ(wcall(qgxp_qgxWindowGetNativeWindow, {w.a()}), 0x4242u);
  EXPECT_EQ(wcall(qgxp_qgxWindowGetNumTextures, {w.a()}), 4u);
  EXPECT_EQ(wcall(qgxp_qgxWindowGetNumActiveTextures, {w.a()}), 4u);
  wcall(qgxp_qgxWindowSetNumActiveTextures, {w.a(), 3});
  EXPECT_EQ(wcall(qgxp_qgxWindowGetNumActiveTextures, {w.a()}), 3u);
  // An accepted Initialize has already replaced 0 by the texture count, so the 0 is written by
  // hand to reach the getter's own fallback.
  w.rec.active = 0;
  EXPECT_EQ(wcall(qgxp_qgxWindowGetNumActiveTextures, {w.a()}), 4u) << "0 active means all";
  wcall(qgxp_qgxWindowSetDebugLabel, {w.a(), wa("label")});
  wcall(qgxp_qgxWindowFinalize, {w.a()});
  EXPECT_EQ(w.rec.magic, QGX_WIN_MAGIC) << "Finalize leaves the record as it is";
}

TEST_F(WinTest, AChangedPresentIntervalIsLoggedWithItsCaller) {
  WinObj w;
  ASSERT_TRUE(init(w, 2, 1));
  // 0x1234 goes to x30, the link register on AArch64. The text looked for ends at "(from ", so the
  // way the caller is printed is not pinned.
  std::string out = stderr_of([&] { wcall(qgxp_qgxWindowSetPresentInterval, {w.a(), 2}, 0x1234); });
  EXPECT_NE(out.find("qgx: present interval 1 -> 2 (from "), std::string::npos) << out;
  EXPECT_EQ(wcall(qgxp_qgxWindowGetPresentInterval, {w.a()}), 2u);
  out = stderr_of([&] { wcall(qgxp_qgxWindowSetPresentInterval, {w.a(), 2}, 0x1234); });
  EXPECT_EQ(out.find("qgx: present interval"), std::string::npos) << "no change, no line: " << out;
}

// A stored crop, the window's textures and what GetCrop answers.
struct CropRow {
  const char *name;
  i32 crop[4];
  i32 ntex;
  bool first_slot;
  i32 want[4];
};

// A stored crop is answered as it is when its width or its height is non-zero. With both 0 the
// first texture replaces all four values, so {3, 4, 0, 0} becomes {0, 0, 1280, 720} and the old x
// and y are dropped. Without a first texture to use, the stored values come back unchanged.
TEST_F(WinTest, GetCropFallsBackToTheFirstTexture) {
  const CropRow rows[] = {
      {"own crop", {8, 16, 640, 360}, 2, true, {8, 16, 640, 360}},
      {"only a width", {3, 4, 100, 0}, 2, true, {3, 4, 100, 0}},
      {"only a height", {3, 4, 0, 50}, 2, true, {3, 4, 0, 50}},
      {"no size: the first texture", {3, 4, 0, 0}, 2, true, {0, 0, 1280, 720}},
      {"no crop: the first texture", {0, 0, 0, 0}, 4, true, {0, 0, 1280, 720}},
      {"first slot empty", {3, 4, 0, 0}, 2, false, {3, 4, 0, 0}},
      {"no textures", {5, 6, 0, 0}, 0, true, {5, 6, 0, 0}},
  };
  for (const CropRow &r : rows) {
    SCOPED_TRACE(r.name);
    WinObj w;
    // The record is filled by hand because Initialize would refuse the row without textures.
    w.rec.magic = QGX_WIN_MAGIC;
    w.rec.ntex = r.ntex;
    w.rec.tex[0] = r.first_slot ? &tex[0].rec : nullptr;
    // Slot 1 is filled in every row, so the row with an empty first slot shows that the fallback
    // does not move on to the next texture.
    w.rec.tex[1] = &tex[1].rec;
    wcall(qgxp_qgxWindowSetCrop, {w.a(), (u64)(u32)r.crop[0], (u64)(u32)r.crop[1], (u64)(u32)r.crop[2],
                                  (u64)(u32)r.crop[3]});
    // No row expects -1, so a field that GetCrop did not write would fail its check.
    QGXrectangle out = {-1, -1, -1, -1};
    wcall(qgxp_qgxWindowGetCrop, {w.a(), wa(&out)});
    EXPECT_EQ(out.x, r.want[0]);
    EXPECT_EQ(out.y, r.want[1]);
    EXPECT_EQ(out.width, r.want[2]);
    EXPECT_EQ(out.height, r.want[3]);
  }
}

TEST_F(WinTest, SetCropTracesOnlyAChange) {
  const u32 saved = rt_trace;
  rt_trace |= RT_TRACE_GFX;
  WinObj w;
  ASSERT_TRUE(init(w, 2));
  const std::string first = stderr_of([&] { wcall(qgxp_qgxWindowSetCrop, {w.a(), 1, 2, 300, 400}); });
  // The crop now equals the stored one, so this call has to stay silent; the first call differed
  // from what Initialize left.
  const std::string again = stderr_of([&] { wcall(qgxp_qgxWindowSetCrop, {w.a(), 1, 2, 300, 400}); });
  rt_trace = saved;
  EXPECT_NE(first.find("qgx: WindowCrop 1,2 300x400"), std::string::npos) << first;
  EXPECT_EQ(again.find("qgx: WindowCrop"), std::string::npos) << again;
  EXPECT_EQ(w.rec.crop[2], 300);
}

// Fatal misuse, each in a child.
WinObj fatal_win;
// Globals, because the cases below are lambdas without captures and have no fixture object to
// borrow textures from.
TexObj fatal_tex[4];

void init_fatal_win(int n) {
  WinBuilderObj b;
  u64 list[4] = {wa(&fatal_tex[0].rec), wa(&fatal_tex[1].rec), wa(&fatal_tex[2].rec), wa(&fatal_tex[3].rec)};
  wcall(qgxp_qgxWindowBuilderSetDefaults, {b.a()});
  wcall(qgxp_qgxWindowBuilderSetTextures, {b.a(), (u64)n, wa(list)});
  // A failed set-up leaves with status 3 before the misuse is reached, so it does not print the
  // line the case expects.
  if (!(wcall(qgxp_qgxWindowInitialize, {fatal_win.a(), b.a()}) & 0xFF)) exit(3);
}

void set_textures(u64 count, bool with_array) {
  WinBuilderObj b;
  // Eight entries cover the count of 5, so in that case only the count is wrong, not the array's
  // length.
  u64 list[8] = {};
  wcall(qgxp_qgxWindowBuilderSetTextures, {b.a(), count, with_array ? wa(list) : 0});
}

void present_at(i32 index) { wcall(qgxp_qgxQueuePresentTexture, {0, fatal_win.a(), (u64)(u32)index}); }

// Each row holds a name, the misuse and the text it must print. Some texts stop at "at 0x", since
// the address after it is not fixed.
const FatalCase kFatal[] = {
    {"ActiveFiveOnFourTextures",
     [] {
       init_fatal_win(4);
       wcall(qgxp_qgxWindowSetNumActiveTextures, {fatal_win.a(), 5});
     },
     "qgx: invalid active window texture count 5"},
    {"ActiveOne",
     [] {
       init_fatal_win(2);
       wcall(qgxp_qgxWindowSetNumActiveTextures, {fatal_win.a(), 1});
     },
     "qgx: invalid active window texture count 1"},
    {"PresentIndexFourOfFour",
     [] {
       init_fatal_win(4);
       present_at(4);
     },
     "qgx: QueuePresentTexture of image 4 on window"},
    {"PresentIndexBeyondTextures",
     [] {
       // Index 2 would fit the record's four slots, but this window has two textures, so the limit
       // is the window's own count.
       init_fatal_win(2);
       present_at(2);
     },
     "qgx: QueuePresentTexture of image 2 on window"},
    {"PresentNegativeIndex",
     [] {
       // The index travels as 0xFFFFFFFF and is reported as -1, so it has to be read as a signed
       // 32-bit value.
       init_fatal_win(2);
       present_at(-1);
     },
     "qgx: QueuePresentTexture of image -1 on window"},
    {"PresentEmptySlot",
     [] {
       init_fatal_win(2);
       // Index 1 is in range here, so the null slot alone has to cause the refusal.
       fatal_win.rec.tex[1] = nullptr;
       present_at(1);
     },
     "qgx: QueuePresentTexture of image 1 on window"},
    {"PresentUninitialisedWindow", [] { present_at(0); }, "qgx: QueuePresentTexture of image 0 on window"},
    {"AcquireOfARefusedWindow",
     [] {
       WinBuilderObj b;
       // Initialize refuses the five textures but still writes the magic, so acquire has to
       // recognise the window by something else.
       b.rec.ntex = 5;
       (void)wcall(qgxp_qgxWindowInitialize, {fatal_win.a(), b.a()});
       i32 index;
       wcall(qgxp_qgxWindowAcquireTexture, {fatal_win.a(), 0, wa(&index)});
     },
     "qgx: WindowAcquireTexture on window"},
    {"BuilderFiveTextures", [] { set_textures(5, true); }, "qgx: WindowBuilderSetTextures with 5 textures at 0x"},
    {"BuilderNegativeCount", [] { set_textures((u32)-1, true); }, "qgx: WindowBuilderSetTextures with -1 textures"},
    {"BuilderNullArray", [] { set_textures(2, false); }, "qgx: WindowBuilderSetTextures with 2 textures at"},
    {"BuilderActiveOne",
     [] {
       // The setter ends the process on a 1, whereas a 1 stored straight into the record only
       // makes Initialize return false.
       WinBuilderObj b;
       wcall(qgxp_qgxWindowBuilderSetNumActiveTextures, {b.a(), 1});
     },
     "qgx: unsupported active texture count 1"},
    {"BuilderActiveFive",
     [] {
       WinBuilderObj b;
       wcall(qgxp_qgxWindowBuilderSetNumActiveTextures, {b.a(), 5});
     },
     "qgx: unsupported active texture count 5"},
};

// googletest ties a parameterised suite to its class, so an empty subclass gives these cases a
// suite of their own.
class WinFatal : public FatalCases {};
TEST_P(WinFatal, EndsTheProcess) { expect_fatal(GetParam()); }
INSTANTIATE_TEST_SUITE_P(Window, WinFatal, testing::ValuesIn(kFatal), fatal_case_name);

}  // namespace
