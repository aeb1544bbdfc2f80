// The fusion: alignment with gravity, the gravity pull, integration, the ring and its reads.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "input/input_motion_int.h"
#include "tests/support/child.h"

namespace {

// Times are in nanoseconds, as motion_feed and motion_read take them.
constexpr uint64_t kMs = 1000000;
constexpr uint64_t kT0 = 5000 * kMs;  // well after 0, which means "no sample yet"
constexpr double kPi = 3.14159265358979323846;

struct Vec {
  double x, y, z;
};

// A fresh fusion fed through one helper that keeps the clock.
struct Fed {
  MotionFusion *m = motion_new();
  uint64_t now = kT0;
  Fed() = default;
  // The destructor frees m, so a copy would free the same fusion twice.
  Fed(const Fed &) = delete;
  ~Fed() { motion_test_free(m); }
  void feed(Vec acc, Vec gyro = {0, 0, 0}, uint64_t step = 4 * kMs) {
    // The clock moves before the feed, so now is the time of the newest sample afterwards, and a
    // step of 0 repeats the previous sample's time.
    now += step;
    const double a[3] = {acc.x, acc.y, acc.z}, g[3] = {gyro.x, gyro.y, gyro.z};
    motion_feed(m, a, g, now);
  }
  // Reads at the time of the last feed, so the sample can't be too old to be returned. The zeroed
  // state keeps later checks defined if the read fails.
  MotionState newest() {
    MotionState s{};
    EXPECT_EQ(motion_read(m, &s, 1, now), 1);
    return s;
  }
  int count() {
    MotionState s[MOTION_RING];
    return motion_read(m, s, MOTION_RING, now);
  }
};

// Row r of the orientation matrix from a sample's dir (columns one after the other).
Vec row(const MotionState &s, int r) { return {s.dir[r], s.dir[3 + r], s.dir[6 + r]}; }

// EXPECT rather than ASSERT, so one failure reports all three components; `what` names the case.
void expect_vec(Vec got, Vec want, double tol, const std::string &what) {
  EXPECT_NEAR(got.x, want.x, tol) << what;
  EXPECT_NEAR(got.y, want.y, tol) << what;
  EXPECT_NEAR(got.z, want.z, tol) << what;
}

void expect_rows(const MotionState &s, Vec r0, Vec r1, Vec r2, double tol,
                 const std::string &what) {
  expect_vec(row(s, 0), r0, tol, what + " r0");
  expect_vec(row(s, 1), r1, tol, what + " r1");
  expect_vec(row(s, 2), r2, tol, what + " r2");
}

struct AlignCase {
  const char *name;
  Vec acc;
  Vec r0, r1, r2;
};

// Row 2 is "up", the negated acceleration at unit length; row 0 is the x axis with its part along
// up removed, and row 1 is r2 x r0. For "tilted", up is (0.6, 0, 0.8); x minus 0.6 times up is
// (0.64, 0, -0.48), which scales to (0.8, 0, -0.6). With up along x nothing of x would remain, so
// y is used. "Free fall" measures about 0.46 g, too weak to give a direction, and gets the
// identity.
TEST(MotionFusion, FirstSampleAlignsWithGravity) {
  const AlignCase cases[] = {
      {"upright", {0, 0, -1}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
      {"free fall", {0.1, 0.2, -0.4}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
      {"no acceleration", {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
      {"up along x takes the y reference", {-1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 0}},
      {"up along y, twice g", {0, -2, 0}, {1, 0, 0}, {0, 0, -1}, {0, 1, 0}},
      {"tilted", {-0.6, 0, -0.8}, {0.8, 0, -0.6}, {0, 1, 0}, {0.6, 0, 0.8}},
  };
  for (const AlignCase &c : cases) {
    Fed f;
    f.feed(c.acc, {1, 2, 3});  // the gyro does not turn an aligning sample
    MotionState s = f.newest();
    expect_rows(s, c.r0, c.r1, c.r2, 1e-6, c.name);
    EXPECT_EQ(s.sampling, 1) << c.name;
    EXPECT_EQ(s.attributes, 1u) << c.name;
    EXPECT_EQ(s.reserved, 0u) << c.name;
    // The sample keeps the acceleration as fed, not scaled to unit length: "free fall" still reads
    // 0.1 and -0.4.
    EXPECT_FLOAT_EQ(s.acc[0], (float)c.acc.x) << c.name;
    EXPECT_FLOAT_EQ(s.acc[2], (float)c.acc.z) << c.name;
  }
}

TEST(MotionFusion, SampleIntervals) {
  const struct {
    const char *name;
    uint64_t gap;
    int64_t delta_ns;
  } cases[] = {
      {"10 ms", 10 * kMs, 10000000},
      {"50 ms is kept", 50 * kMs, 50000000},
      {"60 ms gap counts as 4 ms", 60 * kMs, 4000000},
      {"same time counts as 4 ms", 0, 4000000},
  };
  for (const auto &c : cases) {
    Fed f;
    f.feed({0, 0, -1});
    EXPECT_EQ(f.newest().delta_ns, 4000000) << "the first sample after creation uses 4 ms";
    // 2 pi rad/s is one turn per second, so the angle in turns equals the interval in seconds: 10
    // ms gives 0.01, and the 60 ms gap gives 0.004.
    f.feed({0, 0, -1}, {0, 0, 2 * kPi}, c.gap);
    MotionState s = f.newest();
    EXPECT_EQ(s.delta_ns, c.delta_ns) << c.name;
    EXPECT_NEAR(s.angle[2], c.delta_ns / 1e9, 1e-7) << c.name << ": one turn per second";
  }
  Fed back;
  back.feed({0, 0, -1});
  // With a step of 0 the second sample is stamped 10 ms before the first.
  back.now -= 10 * kMs;
  back.feed({0, 0, -1}, {}, 0);
  EXPECT_EQ(back.newest().delta_ns, 4000000) << "a clock that went back counts as 4 ms";
}

// Rotating by pi about one axis for half a second, then another half: one turn on that axis,
// the matrix half way round and then back where it started.
TEST(MotionFusion, FullRevolutionAddsOneTurn) {
  for (int axis = 0; axis < 3; axis++) {
    Fed f;
    const Vec acc = {0, 0, -1.2};  // outside 1 +- 0.15 g: no gravity pull
    f.feed(acc);
    Vec w = {0, 0, 0};
    (&w.x)[axis] = 2 * kPi;
    // 125 samples of 4 ms are 0.5 s, half a turn at 2 pi rad/s. The aligning sample above had no
    // rotation, so it adds nothing to the angle.
    for (int i = 0; i < 125; i++) f.feed(acc, w);
    MotionState half = f.newest();
    // Half a turn about an axis flips the other two and leaves that one alone, so its diagonal
    // entry goes back to 1.
    Vec d[3] = {{-1, 0, 0}, {0, -1, 0}, {0, 0, -1}};
    (&d[axis].x)[axis] = 1;
    std::string name = "axis " + std::to_string(axis);
    expect_rows(half, d[0], d[1], d[2], 1e-5, name + " half way");
    EXPECT_NEAR(half.angle[axis], 0.5, 1e-5) << name;
    for (int i = 0; i < 125; i++) f.feed(acc, w);
    MotionState full = f.newest();
    expect_rows(full, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, 1e-5, name + " full turn");
    EXPECT_NEAR(full.angle[axis], 1.0, 1e-5) << name;
    EXPECT_FLOAT_EQ(full.gyro[axis], 1.0f) << name << ": turns per second";
    // Exactly zero: rotation about one axis must not leak into another's angle.
    EXPECT_EQ(full.angle[(axis + 1) % 3], 0.0f) << name;
  }
}

// A quarter turn shows the sense of the rotation: the rows are multiplied by the rotation from
// the left (R becomes R * Q).
TEST(MotionFusion, QuarterTurnSense) {
  const struct {
    Vec w, r0, r1, r2;
  } cases[] = {
      {{kPi / 2, 0, 0}, {1, 0, 0}, {0, 0, -1}, {0, 1, 0}},
      {{0, kPi / 2, 0}, {0, 0, 1}, {0, 1, 0}, {-1, 0, 0}},
      {{0, 0, kPi / 2}, {0, -1, 0}, {1, 0, 0}, {0, 0, 1}},
  };
  for (const auto &c : cases) {
    Fed f;
    f.feed({0, 0, -1.2});
    // 250 samples of 4 ms at pi/2 rad/s make 90 degrees. The start is the identity, so the
    // expected rows are the rotation matrix itself.
    for (int i = 0; i < 250; i++) f.feed({0, 0, -1.2}, c.w);
    expect_rows(f.newest(), c.r0, c.r1, c.r2, 1e-5,
                "w " + testing::PrintToString(std::vector<double>{c.w.x, c.w.y, c.w.z}));
  }
}

// At rest the measured gravity pulls "up" towards it; outside 1 +- 0.15 g it does not.
TEST(MotionFusion, GravityPullOnlyNearOneG) {
  // 1.14 and 0.86 lie just inside the band and 1.16 just outside.
  const struct {
    double g;
    bool pulls;
  } cases[] = {{1.0, true}, {1.14, true}, {0.86, true}, {1.2, false}, {0.8, false}, {1.16, false}};
  const double tilt = 0.3;
  for (const auto &c : cases) {
    Fed f;
    f.feed({0, 0, -1});
    // Gravity as felt with up leaning 0.3 rad from z towards x: the target for row 2 is (sin 0.3,
    // 0, cos 0.3), about (0.296, 0, 0.955).
    const Vec acc = {-c.g * std::sin(tilt), 0, -c.g * std::cos(tilt)};
    // The pull is gradual, so it gets 12 s of samples to settle.
    for (int i = 0; i < 3000; i++) f.feed(acc);
    Vec r2 = row(f.newest(), 2);
    if (c.pulls) {
      // The dot product of two unit vectors is the cosine of the angle between them, so row 2 must
      // end within 0.02 rad of the target, having started 0.3 away.
      EXPECT_GT(r2.x * std::sin(tilt) + r2.z * std::cos(tilt), std::cos(0.02))
          << c.g << " g: r2 follows gravity";
    } else {
      // The tolerance is far below a float's step near 1, so row 2 must not have moved at all.
      expect_vec(r2, {0, 0, 1}, 1e-12, std::to_string(c.g) + " g: no pull");
    }
  }
}

// The ring keeps the last 64 samples: after 100 feeds a full read gives numbers 100 down to 37. A
// max of zero or less reads nothing, as does a fusion that was never fed.
TEST(MotionFusion, ReadsNewestFirstFromTheRing) {
  const struct {
    int fed, max, got;
  } cases[] = {{10, 100, 10}, {100, 100, 64}, {100, 3, 3}, {10, 0, 0}, {10, -1, 0}, {0, 10, 0}};
  for (const auto &c : cases) {
    Fed f;
    for (int i = 0; i < c.fed; i++) f.feed({0, 0, -1});
    std::vector<MotionState> out(100);
    int n = motion_read(f.m, out.data(), c.max, f.now);
    ASSERT_EQ(n, c.got) << c.fed << " fed, max " << c.max;
    for (int i = 0; i < n; i++) EXPECT_EQ(out[i].sampling, c.fed - i) << "newest first";
  }
}

TEST(MotionFusion, ReadsNothingOnceTheLastSampleIs200MsOld) {
  Fed f;
  f.feed({0, 0, -1});
  f.feed({0, 0, -1});
  MotionState out[4];
  // The older sample is 203 ms old here and is still returned: the age of the newest alone decides
  // for the whole ring.
  EXPECT_EQ(motion_read(f.m, out, 4, f.now + 199 * kMs), 2);
  EXPECT_EQ(motion_read(f.m, out, 4, f.now + 200 * kMs), 0);
  // The clocks are unsigned, so a plain subtraction would wrap to a huge age; a reader behind the
  // feeder must still get the samples.
  EXPECT_EQ(motion_read(f.m, out, 4, f.now - 1000 * kMs), 2) << "a read clock behind the feeder";
}

TEST(MotionFusion, RestartAlignsTheNextSampleAgain) {
  Fed f;
  f.feed({0, 0, -1});
  // 0.2 s at one turn per second is 72 degrees: the angle reaches 0.2 and row 0's x falls to about
  // 0.31, well clear of both limits below.
  for (int i = 0; i < 50; i++) f.feed({0, 0, -1.2}, {0, 0, 2 * kPi});
  ASSERT_GT(f.newest().angle[2], 0.1f);
  ASSERT_LT(row(f.newest(), 0).x, 0.9f) << "turned before the restart";
  motion_restart(f.m);
  // The gyro does not turn this aligning sample's matrix but does count in its angle: one turn per
  // second for 4 ms is 0.004.
  f.feed({0, 0, -1}, {0, 0, 2 * kPi});
  MotionState s = f.newest();
  expect_rows(s, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, 1e-6, "after the restart");
  EXPECT_NEAR(s.angle[2], 0.004, 1e-7) << "the angles start again from this sample";
  // One aligning sample, 50 turning ones and this one.
  EXPECT_EQ(s.sampling, 52) << "sample numbers go on";
}

// A NaN or infinity in any axis would enter the orientation for good: such samples are dropped
// whole, also as the aligning first sample.
TEST(MotionFusion, NonFiniteSamplesAreDropped) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    const char *name;
    Vec acc, gyro;
  } cases[] = {
      {"acc x NaN", {nan, 0, -1}, {0, 0, 0}},
      {"acc z infinite", {0, 0, -inf}, {0, 0, 0}},
      {"gyro y NaN", {0, 0, -1}, {0, nan, 0}},
      {"gyro z infinite", {0, 0, -1}, {0, 0, inf}},
  };
  for (const auto &c : cases) {
    for (bool first : {true, false}) {
      std::string name = std::string(c.name) + (first ? ", first sample" : ", later sample");
      Fed f;
      if (!first) f.feed({0, 0, -1});
      f.feed(c.acc, c.gyro);
      EXPECT_EQ(f.count(), first ? 0 : 1) << name << ": not stored";
      f.feed({-0.6, 0, -0.8}, {0, 0, 1});
      MotionState s = f.newest();
      // A dropped sample uses up no number, so the good one is 1 or 2, not 2 or 3.
      EXPECT_EQ(s.sampling, first ? 1 : 2) << name;
      for (float v : s.dir) ASSERT_TRUE(std::isfinite(v)) << name;
      for (float v : s.angle) ASSERT_TRUE(std::isfinite(v)) << name;
      // Only a first sample aligns fully at once. After an earlier good one, this tilt would
      // merely start to pull the orientation.
      if (first)
        expect_rows(s, {0.8, 0, -0.6}, {0, 1, 0}, {0.6, 0, 0.8}, 1e-6,
                    name + ": aligned as the first");
    }
  }
}

TEST(MotionFusion, AxesFromSdlFrame) {
  // Each axis has its own value, so a swapped axis or a wrong sign shows. Acceleration goes from
  // m/s2 to g and (x, y, z) becomes (-x, z, -y); the gyro becomes (x, -z, y) with its unit kept. A
  // pad lying flat, which SDL reports as +g on y, thus gives the (0, 0, -1) of "upright" above.
  const float a[3] = {9.80665f, 2 * 9.80665f, 3 * 9.80665f}, g[3] = {1, 2, 3};
  double acc[3], gyro[3];
  input_motion_axes(a, g, acc, gyro);
  EXPECT_NEAR(acc[0], -1, 1e-6);
  EXPECT_NEAR(acc[1], 3, 1e-6);
  EXPECT_NEAR(acc[2], -2, 1e-6);
  EXPECT_EQ(gyro[0], 1);
  EXPECT_EQ(gyro[1], -3);
  EXPECT_EQ(gyro[2], 2);
}

TEST(MotionFusion, OnePerPlayer) {
  MotionFusion *seen[8];
  for (int p = 0; p < 8; p++) {
    seen[p] = motion_player(p);
    ASSERT_NE(seen[p], nullptr);
    // Asking again must return the same fusion, or a feeder and a reader of one player would miss
    // each other.
    EXPECT_EQ(motion_player(p), seen[p]);
    for (int q = 0; q < p; q++) EXPECT_NE(seen[q], seen[p]);
  }
}

TEST(MotionFusion, PlayerOutOfRangeIsFatal) {
  for (int p : {-1, 8, 1000}) {
    // The call ends the process, so it runs in a child, whose exit code and output are checked. -1
    // and 8 are the nearest values outside 0..7.
    ChildResult r = run_in_child([p] { motion_player(p); });
    EXPECT_EQ(r.exit_code, 70) << p;
    EXPECT_NE(r.output.find("motion: player " + std::to_string(p) + " out of range"),
              std::string::npos)
        << r.output;
  }
}

}  // namespace
