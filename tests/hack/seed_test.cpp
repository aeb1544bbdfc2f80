// Fixed seed: the seeds of the game's random generators by call site, the fixed clock and
// entropy, and the reading of KZV_SEED.
#include <set>

#include "tests/hack/hack_fixture.h"

namespace {

class Seed : public HackTest {};

constexpr u64 kPhi = 0x9E3779B97F4A7C15ull;

// The seed of the k-th generator made at lr.
u64 expected_tick(u64 seed, u64 lr, u64 k) { return seed_mix(seed ^ seed_mix(lr) ^ ((k + 1) * kPhi)) >> 8; }

TEST_F(Seed, TheFinalizerIsSplitMix64s) {
  // SplitMix64's first output for the state 0 (state advanced by the golden gamma, then mixed).
  EXPECT_EQ(seed_mix(kPhi), 0xE220A8397B1DCDAFull);
  EXPECT_EQ(seed_mix(0), 0u);
}

TEST_F(Seed, GeneratorsAtOneSiteGetTheirOwnSeedsAgainInTheNextRun) {
  set("KZV_SEED", "12345");
  constexpr u64 kLr = 0x7100123456ull, kOther = 0x7100ABCDEFull;
  u64 a0, a1, b0;
  std::string log = logged([&] {
    a0 = seed_tick(kLr);
    b0 = seed_tick(kOther);
    a1 = seed_tick(kLr);
  });
  EXPECT_EQ(log,
            "[host] seed: the game's random generator seeded from KZV_SEED=12345 at lr 0x7100123456\n"
            "[host] seed: the game's random generator seeded from KZV_SEED=12345 at lr 0x7100abcdef\n");
  EXPECT_EQ(a0, expected_tick(12345, kLr, 0));
  EXPECT_EQ(a1, expected_tick(12345, kLr, 1));
  EXPECT_EQ(b0, expected_tick(12345, kOther, 0));
  EXPECT_NE(a0, a1);
  EXPECT_LT(a0, 1ull << 56);

  // The next run, with the sites reached in another order: the same seeds per site.
  seed_test_reset();
  EXPECT_EQ(seed_tick(kOther), b0);
  EXPECT_EQ(seed_tick(kLr), a0);
  EXPECT_EQ(seed_tick(kLr), a1);

  // Another seed: other seeds. Hexadecimal and octal texts read as their numbers.
  for (const char *text : {"12346", "0x3039", "030071"}) {
    seed_test_reset();
    set("KZV_SEED", text);
    u64 s = seed_tick(kLr);
    if (strcmp(text, "12346") == 0) EXPECT_NE(s, a0) << text;
    else EXPECT_EQ(s, a0) << text << " is 12345";
  }
}

TEST_F(Seed, WithEverySiteTakenOtherSitesGetTheFirstSeed) {
  set("KZV_SEED", "7");
  std::set<u64> seen;
  logged([&] {
    for (u64 lr = 1; lr <= 256; ++lr) seen.insert(seed_tick(lr * 0x40));
  });
  EXPECT_EQ(seen.size(), 256u) << "256 sites, 256 different first seeds";
  for (u64 lr = 1; lr <= 256; ++lr) EXPECT_EQ(seed_tick(lr * 0x40), expected_tick(7, lr * 0x40, 1)) << lr;
  std::string log = logged([] {
    EXPECT_EQ(seed_tick(0x999999), expected_tick(7, 0x999999, 0));
    EXPECT_EQ(seed_tick(0x999999), expected_tick(7, 0x999999, 0)) << "no site: no count";
  });
  EXPECT_EQ(log, "") << "no site was claimed";
}

TEST_F(Seed, TimeAndEntropyAreFixedOnlyWithASeed) {
  u64 v = 77;
  EXPECT_EQ(seed_time(&v), 0);
  EXPECT_EQ(seed_random(3, &v), 0);
  EXPECT_EQ(v, 77u) << "left alone without a seed";

  set("KZV_SEED", "0x10");
  seed_test_reset();
  std::string log = logged([&] {
    EXPECT_EQ(seed_time(&v), 1);
    EXPECT_EQ(v, 1767268800u);
    EXPECT_EQ(seed_time(&v), 1);
  });
  EXPECT_EQ(log, "[host] seed: the system clock stopped at 2026-01-01 12:00 UTC (KZV_SEED)\n");

  // The z-th entropy call for sub-id s: F(seed - (s * A + (z + 1) * B)).
  constexpr u64 A = 0x40A7B892E31B1A47ull, B = 0x61C8864680B583EBull;
  u64 r[3];
  log = logged([&] {
    for (int z = 0; z < 3; ++z) EXPECT_EQ(seed_random(z == 2 ? 5 : 0, &r[z]), 1);
  });
  EXPECT_EQ(log, "[host] seed: the system's random entropy comes from KZV_SEED=0x10\n");
  EXPECT_EQ(r[0], seed_mix(16 - (0 * A + 1 * B)));
  EXPECT_EQ(r[1], seed_mix(16 - (0 * A + 2 * B)));
  EXPECT_EQ(r[2], seed_mix(16 - (5 * A + 3 * B)));
  EXPECT_NE(r[0], r[1]);
}

struct TextRow {
  const char *text;
  u64 value;
  bool noted;  // the reading is logged: the text is not wholly a number
};

TEST_F(Seed, ATextThatIsNotWhollyANumberIsReadAsItsLeadingNumberAndSaysSo) {
  for (TextRow r : {TextRow{"42", 42, false}, TextRow{"0x2a", 42, false}, TextRow{"052", 42, false},
                    TextRow{"42abc", 42, true}, TextRow{"fast", 0, true}, TextRow{"-1", ~0ull, true},
                    TextRow{"99999999999999999999", ~0ull, true}}) {
    reset();
    set("KZV_SEED", r.text);
    u64 v;
    std::string log = logged([&] {
      seed_time(&v);
      seed_time(&v);
    });
    std::string note = std::string("[host] seed: KZV_SEED=") + r.text + " is not wholly a number: it is read as ";
    EXPECT_EQ(has(log, note), r.noted) << r.text << "\n" << log;
    if (r.noted) EXPECT_EQ(log.find(note), log.rfind(note)) << "once";
    // The value read decides the seeds.
    seed_test_reset();
    EXPECT_EQ(logged([&] { v = seed_tick(0x1234); }).empty(), false);
    EXPECT_EQ(v, expected_tick(r.value, 0x1234, 0)) << r.text;
  }
}

}  // namespace
