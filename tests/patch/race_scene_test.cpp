// Race tracking through the title's own sequence nodes: the state after each node's start, and
// the game's start function still running with the arguments it was given.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "core/boot/gamelib.h"
#include "core/patch/race_scene.h"
#include "cpu/hostfn.h"
#include "tests/patch/patch_world.h"

namespace {

// Position of a node in the version's race_events table, which ends at a null name or after 16
// entries. An unknown name fails the test but still returns 0, so the steps go on with the first
// node.
int node_index(const char *name) {
  const RtVersion *v = rt_version();
  for (int k = 0; k < 16 && v->race_events[k].name; ++k) {
    if (strcmp(v->race_events[k].name, name) == 0) return k;
  }
  ADD_FAILURE() << "no node " << name;
  return 0;
}

// The state is checked after each step; the log line only once, over the whole run.
struct RaceCase {
  const char *what;
  std::vector<std::pair<const char *, int>> steps;  // node started, in_race afterwards
  const char *logged;                               // nullptr: no race line
};

TEST(RaceScene, NodeStartsDriveTheRaceState) {
  // A start node takes effect only after one that arms it: IsSequenceFlag after ReadyRace or an
  // intro movie node, ChatUIReady after ReadyFreeRun. Alone they change nothing, and PartsSelectEx
  // in between takes the arming away again.
  const RaceCase cases[] = {
      {"ready then flag", {{"ReadyRace", 0}, {"IsSequenceFlag", 1}}, "race: in a race at the start of IsSequenceFlag"},
      {"then the title menu",
       {{"ReadyRace", 0}, {"IsSequenceFlag", 1}, {"TitleMenuMain", 0}},
       "race: out of the race at the start of TitleMenuMain"},
      {"flag alone", {{"IsSequenceFlag", 0}}, nullptr},
      {"flag twice",
       {{"StartIntroMovie", 0}, {"IsSequenceFlag", 1}, {"IsSequenceFlag", 1}},
       "race: in a race at the start of IsSequenceFlag"},
      {"leaving disarms", {{"WaitIntroMovie", 0}, {"PartsSelectEx", 0}, {"IsSequenceFlag", 0}}, nullptr},
      {"free run", {{"ReadyFreeRun", 0}, {"ChatUIReady", 1}}, "race: in a race at the start of ChatUIReady"},
      {"chat alone", {{"ChatUIReady", 0}}, nullptr},
      {"free run, arming leaves it",
       {{"ReadyFreeRun", 0}, {"ChatUIReady", 1}, {"ReadyRace", 0}},
       "race: out of the race at the start of ReadyRace"},
  };
  for (const RaceCase &k : cases) {
    const auto steps = k.steps;
    ChildResult r = patched_title_run({}, [steps](Cpu *c) {
      const u64 run = title_symbol("kzt_seq_run");
      u32 *which = reinterpret_cast<u32 *>(title_symbol("kzt_seq_which"));
      // Written by the title's start function: its call count, the node, then the eight argument
      // registers.
      const u64 *seen = reinterpret_cast<const u64 *>(title_symbol("kzt_seq_seen"));
      u64 n = 0;
      for (const auto &[name, in_race] : steps) {
        const u32 node = (u32)node_index(name);
        *which = node;
        u64 a[8];
        // Each value tells its step, node and register apart. Step one with node 2 gives x3 =
        // 0x1000 + 0x20 + 3 = 0x1023, so swapped or stale registers show up.
        for (int i = 0; i < 8; ++i) a[i] = 0x1000ull * (n + 1) + 0x10ull * node + (u64)i;
        const u64 got = rt_call(c, run, 8, a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7]);
        EXPECT_EQ(race_scene_on(), in_race) << name;
        // The game's own start function ran once, for this node, with the same registers.
        EXPECT_EQ(seen[0], ++n) << name;
        EXPECT_EQ(seen[1], node) << name;
        for (int i = 0; i < 8; ++i) EXPECT_EQ(seen[2 + i], a[i]) << name << " x" << i;
        // The result also has to come back unchanged through the hook. For step one with node 2,
        // 0x1020 ^ 0x1027 leaves 7 under a top byte of 2.
        EXPECT_EQ(got, ((u64)node << 56) ^ a[0] ^ a[7]) << name;
      }
    });
    EXPECT_EQ(r.exit_code, 0) << k.what << "\n" << r.output;
    if (k.logged) EXPECT_NE(r.output.find(k.logged), std::string::npos) << k.what << "\n" << r.output;
    // Without an expected line, no race line at all may appear, so a start that was not armed has
    // to stay silent.
    if (!k.logged) EXPECT_EQ(r.output.find("race: "), std::string::npos) << k.what << "\n" << r.output;
  }
}

}  // namespace
