// The game's random generators: the system tick without a seed, the seed hook with one.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "cpu/exports.h"
#include "cpu/hostfn.h"
#include "tests/patch/patch_world.h"

namespace {

struct Seeds {
  unsigned long long a = 0, b = 0;
};

// Runs both constructors in a child with the seed given (nullptr: none) and reads their seeds.
Seeds seeds_with(const char *seed) {
  std::vector<std::string> env;
  if (seed) env.push_back(std::string("KZV_SEED=") + seed);
  ChildResult r = patched_title_run(env, [](Cpu *c) {
    const u64 t0 = rt_ticks();
    rt_call(c, title_symbol("kzt_random_ctor"), 0);
    rt_call(c, title_symbol("kzt_random_ctor2"), 0);
    const u64 t1 = rt_ticks();
    const u64 *s = reinterpret_cast<const u64 *>(title_symbol("kzt_random_seeds"));
    const bool ticked = s[0] >= t0 && s[0] <= t1 && s[1] >= s[0] && s[1] <= t1;
    printf("seeds %llx %llx ticked %d\n", (unsigned long long)s[0], (unsigned long long)s[1], ticked ? 1 : 0);
    fflush(stdout);
  });
  EXPECT_EQ(r.exit_code, 0) << r.output;
  Seeds out;
  int ticked = -1;
  const size_t at = r.output.find("seeds ");
  EXPECT_NE(at, std::string::npos) << r.output;
  if (at != std::string::npos) sscanf(r.output.c_str() + at, "seeds %llx %llx ticked %d", &out.a, &out.b, &ticked);
  EXPECT_EQ(ticked, seed ? 0 : 1) << (seed ? seed : "no seed") << "\n" << r.output;
  return out;
}

TEST(Seed, WithoutASeedTheGeneratorsTakeTheSystemTick) { seeds_with(nullptr); }

TEST(Seed, TheSameSeedGivesTheSameGenerators) {
  const Seeds one = seeds_with("1234"), again = seeds_with("1234"), other = seeds_with("99");
  EXPECT_EQ(one.a, again.a);
  EXPECT_EQ(one.b, again.b);
  // The two generators do not share a seed.
  EXPECT_NE(one.a, one.b);
  EXPECT_NE(one.a, other.a);
  EXPECT_NE(one.b, other.b);
}

}  // namespace
