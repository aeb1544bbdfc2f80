// The shadow watch: the ranges read from KZV_SHADOW_WATCH, the copy line with the bytes a copy
// changes, and the events over watched ranges.
#include "tests/vk/mem/diag/diag_world.h"

namespace {

using namespace diagw;

struct ParseCase {
  const char *name;
  // Null stands for the unset variable and is a separate case from the empty string; both must
  // leave no range.
  const char *setting;
  std::vector<WatchRange> want;
};

class WatchParse : public DiagWorld, public ::testing::WithParamInterface<ParseCase> {};

// The final check compares watch_hi with the highest end among the wanted ranges, so it must be 0
// when nothing was parsed and 0xb0000 for the two-range case.
TEST_P(WatchParse, RangesAreReadUpToFour) {
  const ParseCase &c = GetParam();
  settings({{"KZV_SHADOW_WATCH", c.setting}});
  const std::string out = logged([] { watch_init(); });
  // Stops the test on a wrong count, since the loop below indexes wr by the wanted ranges.
  ASSERT_EQ(nwr, (int)c.want.size()) << out;
  u64 top = 0;
  for (size_t i = 0; i < c.want.size(); i++) {
    EXPECT_EQ(wr[i].lo, c.want[i].lo) << i;
    EXPECT_EQ(wr[i].hi, c.want[i].hi) << i;
    if (c.want[i].hi > top) top = c.want[i].hi;
    EXPECT_NE(out.find("mem: shadow changes over [" + hex(c.want[i].lo) + ", " + hex(c.want[i].hi) +
                       ") logged (KZV_SHADOW_WATCH)"),
              std::string::npos)
        << out;
  }
  EXPECT_EQ(count(out, "mem: shadow changes over"), (int)c.want.size());
  EXPECT_EQ(watch_hi.load(), top);
}

// Numbers are hexadecimal with or without 0x, in either letter case. A fifth range is dropped
// while the first four stay, and a semicolon ends the reading after the range before it.
INSTANTIATE_TEST_SUITE_P(
    Settings, WatchParse,
    ::testing::Values(
        ParseCase{"Unset", nullptr, {}}, ParseCase{"Empty", "", {}}, ParseCase{"NoDash", "1000", {}},
        ParseCase{"One", "1000-2000", {{0x1000, 0x2000}}}, ParseCase{"Prefixed", "0x1000-0x2F00", {{0x1000, 0x2f00}}},
        ParseCase{"Two", "1000-2000,a0000-b0000", {{0x1000, 0x2000}, {0xa0000, 0xb0000}}},
        ParseCase{"FifthIgnored",
                  "1-2,3-4,5-6,7-8,9-a",
                  {{1, 2}, {3, 4}, {5, 6}, {7, 8}}},
        ParseCase{"StopsWithoutAComma", "1000-2000;3000-4000", {{0x1000, 0x2000}}}),
    [](const auto &info) { return std::string(info.param.name); });

class WatchCopy : public DiagWorld {
 protected:
  void watch(u64 lo, u64 hi) {
    const std::string s = hex(lo) + "-" + hex(hi);
    settings({{"KZV_SHADOW_WATCH", s.c_str()}});
    logged([] { watch_init(); });
  }
  HostPool p;
};

// The range is half open: the bytes at 120, 150 and 199 count, the one at 90 does not. That gives
// 3 changes starting at 120, and the zero written at 150 is the one going to zero.
TEST_F(WatchCopy, CopyLineCountsTheChangedBytesInsideTheRange) {
  watch(p.at(100), p.at(200));
  p.guest[90] = 0x42;   // outside the watched range
  p.guest[120] = 0x42;
  p.guest[150] = 0;
  p.guest[199] = 0x43;
  const std::string out = logged([&] { watch_copy(&p.rec, p.at(0), p.at(kPage), 7); });
  EXPECT_EQ(count(out, "swatch:"), 1) << out;
  EXPECT_NE(out.find("swatch: f42 sync 7 (done 100) copy [" + hex(p.at(100)) + ", " + hex(p.at(200)) +
                     "): 3 bytes change from " + hex(p.at(120)) + ", 1 of them to zero"),
            std::string::npos)
      << out;
}

TEST_F(WatchCopy, NothingWhenNoByteChangesOrTheCopyMissesTheRange) {
  watch(p.at(100), p.at(200));
  EXPECT_EQ(logged([&] { watch_copy(&p.rec, p.at(0), p.at(kPage), 7); }), "");
  p.guest[300] = 0;
  // The copy starts at 200, the exclusive end of the watched range, so the two only touch.
  EXPECT_EQ(logged([&] { watch_copy(&p.rec, p.at(200), p.at(kPage), 7); }), "");
}

TEST_F(WatchCopy, EventsOverAWatchedRangeAreLogged) {
  watch(p.at(100), p.at(200));
  // The event covers 150 to 300 and overlaps the watch only up to 200. Its line still prints the
  // event's whole range and the byte count passed in, unlike the copy line, which is cut to the
  // watched range.
  const std::string in = logged([&] { watch_event("skip (pending)", p.at(150), p.at(300), 104, 150); });
  EXPECT_NE(in.find("swatch: f42 skip (pending) [" + hex(p.at(150)) + ", " + hex(p.at(300)) +
                    ") fence 104 (done 100): 150 bytes"),
            std::string::npos)
      << in;
  // Events that end where the watch starts, or start where it ends, do not overlap it.
  EXPECT_EQ(logged([&] { watch_event("merge-in", p.at(200), p.at(300), 104, 1); }), "");
  EXPECT_EQ(logged([&] { watch_event("merge-in", p.at(0), p.at(100), 104, 1); }), "");
}

TEST_F(DiagWorld, WithoutAWatchCopiesAndEventsSayNothing) {
  settings({{"KZV_SHADOW_WATCH", nullptr}});
  watch_init();
  EXPECT_EQ(watch_hi.load(), 0u);
  HostPool p;
  p.guest[0] = 0;
  EXPECT_EQ(logged([&] {
              watch_copy(&p.rec, p.at(0), p.at(kPage), 7);
              watch_event("merge-in", p.at(0), p.at(kPage), 1, 1);
            }),
            "");
}

}  // namespace
