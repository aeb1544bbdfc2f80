// The flight recorder: its keys, the ring, the triggers and their timing, and what a dump writes.
#include <cmath>
#include <cstdlib>
#include <filesystem>

#include "platform/plat_file.h"
#include "tests/diag/flight_world.h"
#include "tests/support/child.h"
#include "tests/support/logged.h"
#include "tests/support/png_check.h"

namespace {

using Flight = FlightWorld;

TEST_F(Flight, OnlyTheExactValueOneTurnsItOn) {
  struct Case {
    // A null pointer stands for an unset variable, which is a different case from an empty value.
    const char *value;
    int on;
  } const cases[] = {{"1", 1}, {"true", 0}, {"01", 0}, {"0", 0}, {"", 0}, {nullptr, 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    // The loop starts the recorder again and again in one process, so the state of the previous
    // case has to go first.
    flight_test_reset();
    set("KZV_FLIGHT", c.value);
    flight_init();
    EXPECT_EQ(flight_on(), c.on);
  }
}

TEST_F(Flight, RecordCountIsClamped) {
  // Numbers are clamped to 64 to 7200, so -5 gives 64 and 100000 gives 7200. Text that is no
  // number gives the default of 600, the same as an unset variable.
  struct Case {
    const char *value;
    int records;
  } const cases[] = {{"10", 64},   {"64", 64},   {"65", 65},    {"600", 600},
                     {"7200", 7200}, {"100000", 7200}, {"-5", 64}, {"many", 600}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.value);
    flight_test_reset();
    start({{"KZV_FLIGHT_FRAMES", c.value}});
    EXPECT_EQ(flight_test_ring_n(), c.records);
  }
  flight_test_reset();
  start();
  EXPECT_EQ(flight_test_ring_n(), 600) << "unset";
}

TEST_F(Flight, ListedPresentsAreReadUntilTheFirstNonNumber) {
  // Reading stops at the first item that does not begin with a digit, be it a word, a blank or an
  // empty item, and keeps the numbers before it. In 42x,43 the 42 still counts and the rest is
  // dropped. At most 16 numbers are kept.
  struct Case {
    const char *value;
    std::vector<u64> frames;
  } const cases[] = {
      {"100,200", {100, 200}},
      {"100,abc,200", {100}},
      {"7,,8", {7}},
      {" 5", {}},
      {"", {}},
      {"1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}},
      {"42x,43", {42}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.value);
    flight_test_reset();
    start({{"KZV_FLIGHT_AT", c.value}});
    EXPECT_EQ(std::vector<u64>(g_flight.at_frames, g_flight.at_frames + g_flight.n_at), c.frames);
  }
}

TEST_F(Flight, ThumbnailAndSpikeSettings) {
  // Of these values only 0 and 00 turn the thumbnails off; an empty value or a word leaves them
  // on. The spike limit is clamped to 0 to 60000 ms, and text that is no number gives 100.
  struct Case {
    const char *thumbs;
    const char *spike;
    int thumbs_on;
    u64 spike_ms;
  } const cases[] = {
      {nullptr, nullptr, 1, 100}, {"0", "0", 0, 0},       {"00", "250", 0, 250},   {"1", "60000", 1, 60000},
      {"no", "-3", 1, 0},         {"2", "70000", 1, 60000}, {"", "lots", 1, 100},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.thumbs ? c.thumbs : "(unset)") + " / " + (c.spike ? c.spike : "(unset)"));
    flight_test_reset();
    set("KZV_FLIGHT_THUMBS", c.thumbs);
    set("KZV_FLIGHT_SPIKE_MS", c.spike);
    start();
    EXPECT_EQ(flight_thumbs_on(), c.thumbs_on);
    // The limit is kept in nanoseconds: 250 ms becomes 250000000.
    EXPECT_EQ(g_flight.spike_ns, c.spike_ms * 1000000ull);
  }
}

TEST_F(Flight, StartLinesNameTheSettings) {
  const ChildResult r = run_in_child([&] {
    // A spike limit of 0 is still printed in the line, with the note that the trigger is off.
    start({{"KZV_FLIGHT_FRAMES", "100"}, {"KZV_FLIGHT_SPIKE_MS", "0"}});
    flight_test_reset();
    // The 10 is raised to the minimum, so the line names 64 frames.
    start({{"KZV_FLIGHT_FRAMES", "10"}, {"KZV_FLIGHT_SPIKE_MS", "250"}, {"KZV_FLIGHT_THUMBS", "0"}});
  });
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_NE(r.output.find("flight: on: last 100 frames, thumbnails 320x180; dump on F8, on a frame over 0 ms (one per "
                          "10 s) (spike trigger off), to " + base + "\n"),
            std::string::npos)
      << r.output;
  // 100 pictures of 320 x 180 pixels at 4 bytes are 23040000 bytes, which is 21 whole units of
  // 1048576 bytes.
  EXPECT_NE(r.output.find("flight: memory: records 11 KB, thumbnail ring 21 MB (host-visible)"), std::string::npos)
      << r.output;
  EXPECT_NE(r.output.find("flight: on: last 64 frames, no thumbnails; dump on F8, on a frame over 250 ms (one per 10 "
                          "s), to "),
            std::string::npos)
      << r.output;
}

// Without KZV_FLIGHT_DIR the dumps go beside the program's folder, as an absolute path.
TEST_F(Flight, DefaultBaseFolderIsBesideTheProgram) {
  set("KZV_FLIGHT", "1");
  // Starts the recorder with only KZV_FLIGHT set here, so that the default folder is used.
  flight_init();
  const std::string exe = std::filesystem::canonical("/proc/self/exe").string();
  // The first step up drops the program's file name and the second its folder: /a/b/prog gives
  // /a/flight.
  const std::string want = std::filesystem::path(exe).parent_path().parent_path().string() + "/flight";
  EXPECT_EQ(std::string(flight_test_base_dir()), want);
}

struct TimingCase {
  const char *records;
  // The present that triggers and the later one at which the dump starts.
  u64 trigger, dump_at;
  u64 first;  // the dump's oldest record
};

class FlightTiming : public FlightWorld, public ::testing::WithParamInterface<TimingCase> {};

// The dump also holds frames after the trigger: a quarter of a small ring, else 30.
TEST_P(FlightTiming, DumpComesAfterTheTrigger) {
  const TimingCase &c = GetParam();
  start({{"KZV_FLIGHT_FRAMES", c.records}, {"KZV_FLIGHT_AT", std::to_string(c.trigger)}, {"KZV_FLIGHT_THUMBS", "0"}});
  presents(1, c.trigger);
  // The trigger only sets the frame at which the dump is due; the recorder goes on until then.
  EXPECT_EQ(flight_test_dump_at(), c.dump_at);
  presents(c.trigger + 1, c.dump_at - 1);
  EXPECT_EQ(flight_test_dumps_started(), dumps0) << "not before " << c.dump_at;
  present(c.dump_at);
  // Zero means that no dump is pending, which lets the next trigger count.
  EXPECT_EQ(flight_test_dump_at(), 0u);
  // Waits for one dump to end and then reads the one that belongs to this trigger frame.
  const FlightDump d = dump(1, c.trigger);
  ASSERT_FALSE(d.dir.empty());
  ASSERT_EQ(d.rows.size(), c.dump_at - c.first + 1);
  EXPECT_EQ(d.rows.front()[0], std::to_string(c.first));
  EXPECT_EQ(d.rows.back()[0], std::to_string(c.dump_at));
  EXPECT_EQ(d.first_line, "# kzv flight dump: KZV_FLIGHT_AT at frame " + std::to_string(c.trigger) +
                              ", interval 16.7 ms");
}

// A quarter of 64 is 16, so the trigger at 1000 dumps at 1016, and the oldest record is 1016 - 64
// + 1 = 953. For 600 records the quarter exceeds 30, which gives 1030 and 431. Rings of 123 and
// 124 sit on both sides of the point where a quarter passes 30: 123 / 4 rounds down to 30, 124 / 4
// is 31 and is cut to 30.
INSTANTIATE_TEST_SUITE_P(Rings, FlightTiming,
                         ::testing::Values(TimingCase{"64", 1000, 1016, 953}, TimingCase{"600", 1000, 1030, 431},
                                           TimingCase{"123", 200, 230, 108}, TimingCase{"124", 200, 230, 107}));

TEST_F(Flight, EarlyDumpHoldsOnlyTheRecordsWritten) {
  // Trigger 3 dumps at 3 + 16 = 19, before the ring of 64 has filled, so there are 19 rows and no
  // empty ones. Frame 9 falls inside the wait.
  start({{"KZV_FLIGHT_FRAMES", "64"}, {"KZV_FLIGHT_AT", "3,9"}, {"KZV_FLIGHT_THUMBS", "0"}});
  presents(1, 19);
  const FlightDump d = dump(1, 3);
  ASSERT_EQ(d.rows.size(), 19u);
  for (size_t i = 0; i < d.rows.size(); ++i) EXPECT_EQ(d.rows[i][0], std::to_string(i + 1));
  EXPECT_EQ(flight_test_dump_at(), 0u) << "9 came while the first dump was pending: ignored";
}

struct SpikeCase {
  const char *name;
  const char *threshold;
  std::vector<std::pair<u64, double>> slow;  // present and its interval in ms; the others 16.7 ms
  std::vector<u64> triggers;                 // presents that trigger
};
void PrintTo(const SpikeCase &c, std::ostream *os) { *os << c.name; }

class FlightSpike : public FlightWorld, public ::testing::WithParamInterface<SpikeCase> {};

TEST_P(FlightSpike, TriggersAsTheRulesSay) {
  const SpikeCase &c = GetParam();
  start({{"KZV_FLIGHT_FRAMES", "64"}, {"KZV_FLIGHT_SPIKE_MS", c.threshold}, {"KZV_FLIGHT_THUMBS", "0"}});
  std::vector<u64> seen;
  // 1300 presents at 16.7 ms are about 21.7 s, enough to see a second trigger after the 10 s
  // pause.
  for (u64 f = 1; f <= 1300; ++f) {
    double ms = 16.7;
    for (auto &[at, interval] : c.slow)
      if (at == f) ms = interval;
    const u64 before = flight_test_dump_at();
    present(f, ms);
    // A trigger shows as the pending frame going from zero to a number within one present.
    if (!before && flight_test_dump_at()) seen.push_back(f);
  }
  EXPECT_EQ(seen, c.triggers);
}

// The first 30 presents are exempt, and an interval must be greater than the limit, not equal to
// it. From 40 to 500 only about 7.7 s pass, so the second spike is dropped; from 40 to 700 it is
// about 11 s. The spike at 45 comes while the dump due at 56 is still pending.
INSTANTIATE_TEST_SUITE_P(
    Rules, FlightSpike,
    ::testing::Values(
        SpikeCase{"in_the_first_30", "100", {{30, 150}}, {}}, SpikeCase{"at_31", "100", {{31, 150}}, {31}},
        SpikeCase{"equal_is_no_spike", "100", {{40, 100}}, {}},
        SpikeCase{"threshold_off", "0", {{40, 5000}}, {}},
        // 16.7 ms a present: 600 presents are about 10 s.
        SpikeCase{"within_10_s", "100", {{40, 150}, {500, 150}}, {40}},
        SpikeCase{"after_10_s", "100", {{40, 150}, {700, 150}}, {40, 700}},
        SpikeCase{"while_pending", "100", {{40, 150}, {45, 150}}, {40}}),
    [](const ::testing::TestParamInfo<SpikeCase> &i) { return std::string(i.param.name); });

TEST_F(Flight, F8HeldTriggersOnce) {
  start({{"KZV_FLIGHT_FRAMES", "64"}, {"KZV_FLIGHT_THUMBS", "0"}});
  std::vector<u64> seen;
  // The second press at 150 dumps at 166, so the loop runs far enough for both dumps to start.
  for (u64 f = 1; f <= 200; ++f) {
    key = (f >= 10 && f < 100) || f >= 150;  // held over 90 presents, released, pressed again
    const u64 before = flight_test_dump_at();
    present(f);
    if (!before && flight_test_dump_at()) seen.push_back(f);
  }
  EXPECT_EQ(seen, (std::vector<u64>{10, 150}));
  // The two dumps run side by side and either may end first: wait for both.
  const FlightDump d = dump(2, 10);
  EXPECT_EQ(d.first_line, "# kzv flight dump: F8 at frame 10, interval 16.7 ms");
}

TEST_F(Flight, ControlRequestTriggersAtTheNextPresent) {
  start({{"KZV_FLIGHT_FRAMES", "64"}, {"KZV_FLIGHT_THUMBS", "0"}});
  presents(1, 5);
  // The request alone starts nothing. The next present picks it up and becomes the trigger frame,
  // so the dump is due at 6 + 16 = 22.
  flight_request();
  EXPECT_EQ(flight_test_dump_at(), 0u);
  present(6);
  EXPECT_EQ(flight_test_dump_at(), 22u);
  presents(7, 22);
  EXPECT_EQ(dump(1, 6).first_line, "# kzv flight dump: KZV_CTL at frame 6, interval 16.7 ms");
}

// Every column of frames.tsv from what the presents reported.
TEST_F(Flight, TableHoldsTheIntervalsBlockedTimesAndCountDifferences) {
  // Trigger 2 puts the dump at 18, which gives the 18 rows checked below.
  start({{"KZV_FLIGHT_FRAMES", "64"}, {"KZV_FLIGHT_AT", "2"}, {"KZV_FLIGHT_THUMBS", "0"}});
  // These are running totals, and the table shows what each present added. The first row has
  // nothing before it and shows the totals themselves.
  exec[C_SUBMITS] = 5, exec[C_DRAWS] = 100, exec[C_DISPATCHES] = 7;
  shaders = 3;
  counts[0] = 10, counts[10] = 4;
  // Blocked times are in nanoseconds for one present and are printed in ms, not as differences:
  // 2500000 becomes 2.50 and 1234000 becomes 1.23.
  blocked[0] = 2500000, blocked[5] = 1234000;
  present(1, 20);
  // Against the first present this gives 8 - 5 = 3 submits, 150 - 100 = 50 draws and no new
  // dispatches. In the same way the shaders give 9 - 3 = 6.
  exec[C_SUBMITS] = 8, exec[C_DRAWS] = 150, exec[C_DISPATCHES] = 7;
  shaders = 9;
  counts[0] = 12, counts[10] = 4;
  blocked[0] = 0, blocked[5] = 0, blocked[3] = 40000000;
  for (u64 f = 2; f <= 18; ++f) present(f, f == 2 ? 33.3 : 16.7);
  const FlightDump d = dump(1, 2);
  ASSERT_EQ(d.header.size(), 29u);
  EXPECT_EQ(d.header.front(), "frame");
  EXPECT_EQ(d.header[16], "shaders_loaded");
  EXPECT_EQ(d.header.back(), "thumb");
  ASSERT_EQ(d.rows.size(), 18u);
  for (const auto &row : d.rows) EXPECT_EQ(row.size(), 29u);
  const std::vector<std::string> first = {"1", "0.0", "20.00", "2.50", "0.00", "0.00", "0.00", "0.00", "1.23",
                                          "5", "0", "100", "0", "0", "0", "7", "3", "10", "0", "0", "0", "0",
                                          "0", "0", "0", "0", "0", "4", "0"};
  EXPECT_EQ(d.rows[0], first);
  const std::vector<std::string> second = {"2", "33.3", "33.30", "0.00", "0.00", "0.00", "40.00", "0.00", "0.00",
                                           "3", "0", "50", "0", "0", "0", "0", "6", "2", "0", "0", "0", "0",
                                           "0", "0", "0", "0", "0", "0", "0"};
  EXPECT_EQ(d.rows[1], second);
  // The totals stay the same from the second present on, so the third row must fall back to zero.
  EXPECT_EQ(d.rows[2][9], "0") << "no new submits";
}

TEST_F(Flight, WithThumbnailsOffNoPictureIsWritten) {
  start({{"KZV_FLIGHT_FRAMES", "64"}, {"KZV_FLIGHT_AT", "20"}, {"KZV_FLIGHT_THUMBS", "0"}});
  // Trigger 20 makes the dump due at 36, the last present sent.
  presents(1, 36);
  const FlightDump d = dump(1, 20);
  ASSERT_EQ(d.rows.size(), 36u);
  for (const auto &row : d.rows) EXPECT_EQ(row.back(), "0");
  EXPECT_TRUE(d.pngs.empty());
  // No picture files would also result if the ring had been asked and had nothing to give, so the
  // requests are checked too.
  EXPECT_TRUE(reads.empty()) << "the ring was asked";
  EXPECT_EQ(flight_thumbs_on(), 0);
}

// The ring holds only some frames; the last ones reach it late and are found by the second pass.
TEST_F(Flight, ThumbnailsOfTheFramesTheRingHolds) {
  // The fake ring has no picture for frames before 10, and those from 34 on are only there when
  // asked a second time.
  thumbs_from = 10;
  late_from = 34;
  start({{"KZV_FLIGHT_FRAMES", "64"}, {"KZV_FLIGHT_AT", "20"}});
  EXPECT_EQ(flight_thumbs_on(), 1);
  presents(1, 36);
  const FlightDump d = dump(1, 20);
  ASSERT_EQ(d.rows.size(), 36u);
  for (const auto &row : d.rows) EXPECT_EQ(row.back(), std::stoull(row[0]) >= 10 ? "1" : "0") << row[0];
  // Frames 10 to 36 are 27 pictures, the late ones included.
  ASSERT_EQ(d.pngs.size(), 27u);
  EXPECT_EQ(d.pngs.front(), "f000010.png");
  EXPECT_EQ(d.pngs.back(), "f000036.png");
  EXPECT_EQ(reads[9], 1) << "frames before the last 8 are asked once";
  EXPECT_EQ(reads[30], 1) << "a thumbnail written is not asked for again";
  EXPECT_EQ(reads[34], 2) << "the last 8 without a thumbnail are asked again";
  EXPECT_EQ(reads[36], 2);
  // Each picture is a valid PNG holding exactly the ring's pixels without their alpha.
  for (const std::string &name : d.pngs) {
    SCOPED_TRACE(name);
    const std::string path = d.dir + "/" + name;
    const PngChecked chk = png_check(path);
    EXPECT_EQ(chk.exit_code, 0) << chk.output;
    const PngDecoded got = png_decode(path, 3);
    ASSERT_EQ(got.fault, "");
    ASSERT_EQ(got.w, (int)FLIGHT_TH_W);
    ASSERT_EQ(got.h, (int)FLIGHT_TH_H);
    // The six digits after the f are the frame number, from which the expected picture is made
    // again: f000010.png gives 10. The leading zeros do no harm, as stoull reads decimal by
    // default.
    const std::vector<u8> rgba = flight_fake_thumb(std::stoull(name.substr(1, 6)));
    std::vector<u8> rgb;
    // Copies three bytes of each four; the end pointer is exclusive, so the alpha byte stays out.
    for (size_t i = 0; i < rgba.size(); i += 4) rgb.insert(rgb.end(), &rgba[i], &rgba[i + 3]);
    EXPECT_TRUE(got.px == rgb);
  }
}

// Dumps overlap: each thread works on its own copy of the records and its own folder.
TEST_F(Flight, OverlappingDumpsEachWriteTheirOwnFolder) {
  // The triggers are 17 presents apart, the closest spacing at which none is ignored: the dump for
  // 100 starts at 116, and 117 is the next present. The last one is due at 185 + 16 = 201, within
  // the 210 presents sent.
  start({{"KZV_FLIGHT_FRAMES", "64"}, {"KZV_FLIGHT_AT", "100,117,134,151,168,185"}});
  presents(1, 210);
  const u64 triggers[] = {100, 117, 134, 151, 168, 185};
  for (int i = 0; i < 6; ++i) {
    // Waits for all six dumps before it reads one, as they may end in another order than they
    // began.
    const FlightDump d = dump(6, triggers[i]);
    SCOPED_TRACE(triggers[i]);
    // By the first dump at 116 the ring of 64 is already full, so no dump is short.
    ASSERT_EQ(d.rows.size(), 64u);
    EXPECT_EQ(d.rows.back()[0], std::to_string(triggers[i] + 16));
    EXPECT_EQ(d.pngs.size(), 64u);
  }
}

// In this process, not a forked child: the dump threads of earlier tests may still be ending,
// and a fork beside running threads is not something the thread checker can follow.
TEST_F(Flight, AFolderThatCannotBeMadeIsLoggedAndTheGameGoesOn) {
  bool dumped = false;
  const std::string out = test_logged([&] {
    // An ordinary file stands where the base folder should be, so no folder can be made below it.
    const std::string file = base + "/not-a-folder";
    (void)plat_file_write(file.c_str(), "x", 1);
    start({{"KZV_FLIGHT_DIR", file}, {"KZV_FLIGHT_FRAMES", "64"}, {"KZV_FLIGHT_AT", "2"}});
    presents(1, 30);
    // A dump that fails must still count as ended, or this wait would run into its time limit.
    dumped = flight_test_wait_dumps(flight_test_dumps_started(), kFlightDumpWaitNs);
    // More presents after the failure show that the recorder still takes them.
    presents(31, 40);
  });
  EXPECT_TRUE(dumped) << out;
  EXPECT_NE(out.find("flight: cannot create " + base + "/not-a-folder/"), std::string::npos) << out;
}

TEST_F(Flight, SummaryLineNamesTheDump) {
  bool dumped = false;
  const std::string out = test_logged([&] {
    start({{"KZV_FLIGHT_FRAMES", "64"}, {"KZV_FLIGHT_AT", "40"}});
    // The dump is due at 40 + 16 = 56, before the ring of 64 is full, so it holds frames 1 to 56.
    presents(1, 56);
    // The wait belongs inside the capture, because the summary line is written only when the dump
    // ends.
    dumped = flight_test_wait_dumps(flight_test_dumps_started(), kFlightDumpWaitNs);
  });
  EXPECT_TRUE(dumped) << out;
  EXPECT_NE(out.find(": KZV_FLIGHT_AT at frame 40 (16.7 ms), frames 1-56, 56 thumbnails, written in "),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("flight: dump " + base + "/"), std::string::npos) << out;
}

TEST(FlightDir, NamedAfterTheLocalTimeAndTheTriggerFrame) {
  struct tm tm{};
  // struct tm counts years from 1900 and months from 0, so month 0 has to appear as 01.
  tm.tm_year = 2026 - 1900, tm.tm_mon = 0, tm.tm_mday = 5, tm.tm_hour = 7, tm.tm_min = 3, tm.tm_sec = 9;
  char out[256];
  flight_dir_name(out, sizeof out, "/base", &tm, 1234);
  // Date and time parts are padded with zeros to a fixed width, so 7:03:09 becomes 070309.
  EXPECT_STREQ(out, "/base/20260105-070309-f1234");
}

}  // namespace
