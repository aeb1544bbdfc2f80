// Race copies: which settings turn them on, which noted reads a copy or merge into a shadow is
// compared with, the line each difference writes and the cap on those lines.
#include <thread>

#include "tests/vk/mem/diag/diag_world.h"

namespace {

using namespace diagw;

struct LevelCase {
  // The values of KZV_SHADOW_RACE, KZV_FENCE_EARLY and KZV_FENCE_EARLY_GUARD, in that order; null
  // leaves the variable unset.
  const char *race, *early, *guard;
  // 0: off, 1: races are logged, 2: copies wait for the reading submission.
  int level;
  const char *line;  // logged when the level is read; null: no line
};

class RaceLevel : public DiagWorld, public ::testing::WithParamInterface<LevelCase> {};

TEST_P(RaceLevel, SettingsDecideTheLevel) {
  const LevelCase &c = GetParam();
  settings({{"KZV_SHADOW_RACE", c.race}, {"KZV_FENCE_EARLY", c.early}, {"KZV_FENCE_EARLY_GUARD", c.guard}});
  int level = -1;
  const std::string out = logged([&] { level = race_level(); });
  EXPECT_EQ(level, c.level);
  EXPECT_EQ(race_notes_on(), c.level > 0);
  if (c.line) EXPECT_NE(out.find(c.line), std::string::npos) << out;
  else EXPECT_EQ(out.find("mem: shadow copies"), std::string::npos) << out;
  // Read once: a later change of the setting is not seen.
  setenv("KZV_SHADOW_RACE", "1", 1);
  EXPECT_EQ(race_level(), c.level);
}

const char *const kLogLine = "mem: shadow copies over ranges a running submission reads are logged (KZV_SHADOW_RACE)";
const char *const kWaitLine =
    "mem: shadow copies over ranges a running submission reads wait for it while fences end early (KZV_FENCE_EARLY)";

// KZV_SHADOW_RACE set to "1" gives level 1 even when fences end early. "0" and the empty string
// count as off but "00" as on, so the value is not taken as a number. With it off, early fences
// give level 2 if the guard is unset or "2"; a guard of "0" or "1" keeps the checks off.
INSTANTIATE_TEST_SUITE_P(
    Settings, RaceLevel,
    ::testing::Values(LevelCase{nullptr, nullptr, nullptr, 0, nullptr}, LevelCase{"0", nullptr, nullptr, 0, nullptr},
                      LevelCase{"", nullptr, nullptr, 0, nullptr}, LevelCase{"1", nullptr, nullptr, 1, kLogLine},
                      LevelCase{"00", nullptr, nullptr, 1, kLogLine}, LevelCase{"1", "1", "1", 1, kLogLine},
                      LevelCase{nullptr, "1", nullptr, 2, kWaitLine}, LevelCase{"0", "1", "2", 2, kWaitLine},
                      LevelCase{nullptr, "1", "1", 0, nullptr}, LevelCase{nullptr, "1", "0", 0, nullptr},
                      LevelCase{nullptr, "0", nullptr, 0, nullptr}));

class RaceCheck : public DiagWorld {
 protected:
  void SetUp() override {
    DiagWorld::SetUp();
    settings({{"KZV_SHADOW_RACE", "1"}});
    // Reading the level here also gets its log line out of the way before a test starts to capture
    // output.
    ASSERT_EQ(race_level(), 1);
  }
  void note(PoolRec *r, u64 lo, u64 hi, u64 fence) {
    // race_note takes no fence: it asks the recording hook, which returns this thread's value.
    // Going back to 0 afterwards makes the thread count as not recording.
    recording = fence;
    race_note(r, lo, hi);
    recording = 0;
  }
  // The race line's figures.
  static std::string line(u64 frame) {
    return logged([&] { race_log(frame); });
  }
  HostPool p;
};

struct CheckCase {
  const char *name;
  u64 note_fence;  // the reading submission
  u64 note_off;    // its range [note_off, note_off + 256) of the pool
  bool other_pool;
  bool changed;  // the guest bytes differ from the shadow's in the range
  u64 want;      // race_check's answer
  int kept;      // notes left afterwards
};

class RaceCases : public RaceCheck, public ::testing::WithParamInterface<CheckCase> {};

TEST_P(RaceCases, OnlyEarlierRunningReadersOfChangedBytesCount) {
  const CheckCase &c = GetParam();
  HostPool other;
  // In the other-pool case the addresses are still those of p and only the record differs, so a
  // note must match by its pool as well as by its range.
  note(c.other_pool ? &other.rec : &p.rec, p.at(c.note_off), p.at(c.note_off + 256), c.note_fence);
  // This byte is inside the checked page and inside each noted range but the one at 3 * kPage,
  // which the check does not reach.
  if (c.changed) p.guest[kPage + 5] = 0x77;
  const u64 sync = 110;
  u64 got = 0;
  const std::string out = logged([&] { got = race_check(&p.rec, p.at(kPage), p.at(2 * kPage), sync, nullptr); });
  EXPECT_EQ(got, c.want);
  EXPECT_EQ(count(out, "srace:"), c.want ? 1 : 0) << out;
  EXPECT_NE(line(1).find("; " + std::to_string(c.kept) + " ranges noted;"), std::string::npos);
}

// With 100 done and the sync at 110, a reader counts from 101 to 109. Readers at 100 and 3 have
// finished, so the check drops their notes. Readers at 110 and 111 are not earlier than the sync
// and give 0, but their notes stay, as do those of another pool or another range.
INSTANTIATE_TEST_SUITE_P(
    Notes, RaceCases,
    ::testing::Values(CheckCase{"RunningEarlierReader", 105, kPage, false, true, 105, 1},
                      CheckCase{"SameBytes", 105, kPage, false, false, 0, 1},
                      CheckCase{"CompletedReaderDropped", kDone, kPage, false, true, 0, 0},
                      CheckCase{"OlderCompletedReaderDropped", 3, kPage, false, true, 0, 0},
                      CheckCase{"TheSyncsOwnSubmission", 110, kPage, false, true, 0, 1},
                      CheckCase{"ALaterSubmission", 111, kPage, false, true, 0, 1},
                      CheckCase{"AnotherPool", 105, kPage, true, true, 0, 1},
                      CheckCase{"NoOverlap", 105, 3 * kPage, false, true, 0, 1}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(RaceCheck, LineNamesTheReadRangeAndTheDifferingSpan) {
  note(&p.rec, p.at(kPage), p.at(kPage + 512), 104);
  note(&p.rec, p.at(kPage + 256), p.at(kPage + 1024), 106);
  // Both changed bytes lie where the two notes overlap, [kPage + 256, kPage + 512), so each note
  // reports the same 2 bytes and the frame line adds them up to 4. The span in a line runs from
  // the first differing byte to the last, both included, though the bytes between them are equal.
  p.guest[kPage + 300] = 0;
  p.guest[kPage + 400] = 0;
  u64 got = 0;
  const std::string out = logged([&] { got = race_check(&p.rec, p.at(0), p.at(2 * kPage), 110, nullptr); });
  EXPECT_EQ(got, 106u) << "the highest reader whose range changes";
  const std::string want1 = "srace: f42 copy sync 110 (done 100) over [" + hex(p.at(kPage)) + ", " +
                            hex(p.at(kPage + 512)) + ") read by 104: 2 bytes differ in [" + hex(p.at(kPage + 300)) +
                            ", " + hex(p.at(kPage + 400)) + "]";
  const std::string want2 = "srace: f42 copy sync 110 (done 100) over [" + hex(p.at(kPage + 256)) + ", " +
                            hex(p.at(kPage + 1024)) + ") read by 106: 2 bytes differ in [" +
                            hex(p.at(kPage + 300)) + ", " + hex(p.at(kPage + 400)) + "]";
  EXPECT_NE(out.find(want1), std::string::npos) << out;
  EXPECT_NE(out.find(want2), std::string::npos) << out;
  // No wait while fences do not end early.
  race_wait(got);
  EXPECT_NE(line(9).find("mem: shadow race at frame 9: 2 copies over ranges a running submission reads, 4 bytes "
                         "changed; 2 ranges noted; 0 copies waited for it, 0.0 ms"),
            std::string::npos);
  EXPECT_NE(line(10).find("frame 10: 0 copies over ranges a running submission reads, 0 bytes changed; 2 ranges"),
            std::string::npos)
      << "the line zeroes its counters";
}

TEST_F(RaceCheck, MergeComparesTheShadowsBytesBeforeWithAfter) {
  note(&p.rec, p.at(0), p.at(kPage), 105);
  // Stands for the shadow's 256 bytes from offset 512 on, as they were before the merge. Index 10
  // is therefore pool offset 522, which the line gives as both ends of its span.
  std::vector<u8> before(256, 0x11);
  before[10] = 0x55;  // the merge changed this byte of the shadow
  u64 got = 0;
  const std::string out = logged([&] { got = race_check(&p.rec, p.at(512), p.at(768), 110, before.data()); });
  EXPECT_EQ(got, 105u);
  // The range printed is the whole note, [0, kPage), although only its overlap with [512, 768) is
  // compared.
  EXPECT_NE(out.find("srace: f42 merge sync 110 (done 100) over [" + hex(p.at(0)) + ", " + hex(p.at(kPage)) +
                     ") read by 105: 1 bytes differ in [" + hex(p.at(522)) + ", " + hex(p.at(522)) + "]"),
            std::string::npos)
      << out;
  // The guest bytes play no part in a merge's check.
  p.guest[600] = 0x99;
  before[10] = 0x11;
  // Guest byte 600 differs from the shadow and would count in a copy's check. With the earlier
  // bytes equal to the shadow again, the answer has to be 0.
  EXPECT_EQ(race_check(&p.rec, p.at(512), p.at(768), 110, before.data()), 0u);
}

TEST_F(RaceCheck, ARangeReadAgainInTheSameSubmissionIsNotedOnce) {
  note(&p.rec, p.at(0), p.at(1024), 105);
  note(&p.rec, p.at(0), p.at(1024), 105);
  note(&p.rec, p.at(100), p.at(200), 105);  // inside the first
  note(&p.rec, p.at(100), p.at(200), 106);  // another submission
  note(&p.rec, p.at(900), p.at(1100), 106);  // not inside
  note(&p.rec, p.at(0), p.at(1024), 0);     // not on a recording thread
  note(&p.rec, p.at(64), p.at(64), 105);    // empty
  // What stays is [0, 1024) for 105 and both [100, 200) and [900, 1100) for 106. The repeat, the
  // range inside an earlier one of the same submission, the note without a fence and the empty
  // range add nothing.
  EXPECT_NE(line(1).find("; 3 ranges noted;"), std::string::npos);
}

TEST_F(RaceCheck, LinesStopAfterTwentyThousandWhileCountsGoOn) {
  note(&p.rec, p.at(0), p.at(64), 105);
  p.guest[3] = 0;
  int lines = 0;
  for (int round = 0; round < 2; round++) {
    const std::string out = logged([&] {
      // One note and one changed byte make one line per check. Two rounds of half the cap plus one
      // go 2 past it: for a cap of 20000, twice 10001 is 20002 checks and 20000 lines.
      for (u64 i = 0; i < kRaceLines / 2 + 1; i++) race_check(&p.rec, p.at(0), p.at(64), 110, nullptr);
    });
    lines += count(out, "srace:");
  }
  EXPECT_EQ(lines, (int)kRaceLines);
  EXPECT_NE(line(1).find(": " + std::to_string(kRaceLines + 2) + " copies over ranges"), std::string::npos);
}

TEST_F(RaceCheck, NotesFromARecordingThreadMeetChecksOfTheSync) {
  p.guest[kPage + 7] = 0;  // every note covers this changed byte
  std::thread rec([&] {
    // Each step is a new submission with a range one byte longer, so no note is folded into an
    // earlier one and 500 remain. They all lie above the completed 100 and below the sync's 1000,
    // so each counts as a running earlier reader.
    for (u64 f = 101; f <= 600; f++) {
      // The variable is thread-local, so the thread that runs the checks still counts as not
      // recording.
      recording = f;
      race_note(&p.rec, p.at(kPage), p.at(kPage + 64 + f));
    }
  });
  u64 highest = 0;
  logged([&] {
    for (int i = 0; i < 16; i++) {  // at most 16 x 500 lines: well below their cap
      const u64 got = race_check(&p.rec, p.at(kPage), p.at(2 * kPage), 1000, nullptr);
      // Notes arrive with rising fences and none completes meanwhile, so the highest reader found
      // can stay the same or grow, but not fall. It may be 0 while the thread has noted nothing
      // yet.
      EXPECT_GE(got, highest) << "a noted reader went missing";
      highest = got;
    }
  });
  // Exact figures hold only once the last note is in; until then a check may see any part of the
  // 500.
  rec.join();
  u64 last = 0;
  const std::string out = logged([&] { last = race_check(&p.rec, p.at(kPage), p.at(2 * kPage), 1000, nullptr); });
  EXPECT_EQ(last, 600u);
  EXPECT_EQ(count(out, "srace:"), 500);
  EXPECT_NE(line(1).find("; 500 ranges noted;"), std::string::npos);
}

TEST_F(DiagWorld, EarlyFencesGuardedByTheFrontEndLeaveRaceChecksOff) {
  settings({{"KZV_FENCE_EARLY", "1"}, {"KZV_FENCE_EARLY_GUARD", "1"}});
  EXPECT_EQ(race_level(), 0);
  EXPECT_EQ(race_notes_on(), 0);
  // Called directly at level 0, the frame line must still stay away.
  const std::string out = logged([] { race_log(3); });
  EXPECT_EQ(out.find("shadow race"), std::string::npos) << out;
}

TEST_F(DiagWorld, ForgettingAPoolDropsItsRaceNotes) {
  settings({{"KZV_SHADOW_RACE", "1"}});
  ASSERT_EQ(race_level(), 1);
  HostPool a, b;
  recording = 105;
  race_note(&a.rec, a.at(0), a.at(64));
  race_note(&b.rec, b.at(0), b.at(64));
  recording = 0;
  // Besides the watched draws, this drops the race notes that point at the record, which must not
  // outlive the pool.
  lost_forget(&a.rec);
  // Both pools get a changed byte inside their noted range. The 0 for a then comes from its
  // missing note and not from equal bytes, and the 105 for b shows that the notes of other pools
  // are kept.
  a.guest[1] = b.guest[1] = 0;
  EXPECT_EQ(race_check(&a.rec, a.at(0), a.at(64), 110, nullptr), 0u);
  EXPECT_EQ(race_check(&b.rec, b.at(0), b.at(64), 110, nullptr), 105u);
}

}  // namespace
