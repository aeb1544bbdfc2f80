// The profiler taken apart: its settings, its count tables, the walk over a stack copy
// and the two file formats.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/diag/prof_sampler_int.h"

namespace {

// Checks the parts of the profiler one at a time, on made-up data and without sampling a thread:
// environment strings become a ProfCfg, addresses and stacks are counted in a ProfTables,
// prof_walk turns a copied stack into return addresses, and the two writers turn tables or a
// sample ring into text. Table-driven cases name their input on failure. Helpers build the awkward
// inputs, such as keys that collide or frames that loop. The process environment is the state that
// the settings test changes, so it clears the keys before each case and at the end.
struct FramesCase {
  const char *v;
  int ok, frames, world;
  u64 lo, hi;      // presents
  i64 wlo, whi;    // world microseconds
};

TEST(ProfKeys, FrameWindows) {
  // Columns after the text: accepted, present window, world window, the two present bounds, the
  // two world bounds. World bounds are written in seconds and kept in microseconds, so "w1.5-3"
  // gives 1500000 and 3000000.
  const FramesCase cases[] = {
      {"10-20", 1, 1, 0, 10, 20, 0, 0},
      {"0-1", 1, 1, 0, 0, 1, 0, 0},
      {"w1.5-3", 1, 0, 1, 0, 0, 1500000, 3000000},
      {"w0-0.25", 1, 0, 1, 0, 0, 0, 250000},
      {"w5-5", 0, 0, 0, 0, 0, 0, 0},   // first not below last
      {"w6-5", 0, 0, 0, 0, 0, 0, 0},
      {"20-10", 0, 0, 0, 0, 0, 0, 0},
      {"7-7", 0, 0, 0, 0, 0, 0, 0},
      {"w-1-2", 0, 0, 0, 0, 0, 0, 0},  // negative
      {"-5-10", 0, 0, 0, 0, 0, 0, 0},
      {"10-20x", 0, 0, 0, 0, 0, 0, 0},
      {"10 -20", 0, 0, 0, 0, 0, 0, 0},
      {"10", 0, 0, 0, 0, 0, 0, 0},
      {"w1-nan", 0, 0, 0, 0, 0, 0, 0},
      {"w1-inf", 0, 0, 0, 0, 0, 0, 0},
      {"18446744073709551616-18446744073709551617", 0, 0, 0, 0, 0, 0, 0},  // does not fit
      {"", 0, 0, 0, 0, 0, 0, 0},
  };
  for (const FramesCase &c : cases) {
    // Starts zeroed because rejected text must also leave both window flags at 0, which the two
    // checks after the return value test.
    ProfCfg cfg{};
    EXPECT_EQ(prof_frames_parse(c.v, &cfg), c.ok) << c.v;
    EXPECT_EQ(cfg.frames_set, c.frames) << c.v;
    EXPECT_EQ(cfg.world_set, c.world) << c.v;
    if (c.frames) EXPECT_EQ(cfg.frame_lo, c.lo) << c.v;
    if (c.frames) EXPECT_EQ(cfg.frame_hi, c.hi) << c.v;
    if (c.world) EXPECT_EQ(cfg.world_lo, c.wlo) << c.v;
    if (c.world) EXPECT_EQ(cfg.world_hi, c.whi) << c.v;
  }
}

const char *const kKeys[] = {"KZV_PROFILE",       "KZV_PROFILE_RENDER", "KZV_PROFILE_MAIN", "KZV_PROFILE_REPLAY",
                             "KZV_PROFILE_ROLES", "KZV_PROFILE_CHAINS", "KZV_PROFILE_SLOW", "KZV_PROFILE_AT",
                             "KZV_PROFILE_FRAMES"};

// One environment and the settings it must give; when on is 0 the remaining columns are not
// compared.
struct KeysCase {
  std::vector<std::pair<const char *, const char *>> set;
  int on, render, main, replay, roles, chains;
  u64 slow_ns, at;
};

TEST(ProfKeys, RoleFiltersChainsSlowAndWritePoint) {
  // When several role filters are set one wins: render beats main, and main beats replay. Each of
  // these three turns chains on, while KZV_PROFILE_ROLES does not. A valid slow threshold also
  // turns chains on and goes from milliseconds to nanoseconds, 25 becoming 25000000; "0", "-3" and
  // "9ms" leave both off.
  const KeysCase cases[] = {
      {{}, 0, 0, 0, 0, 0, 0, 0, 0},
      {{{"KZV_PROFILE", ""}}, 0, 0, 0, 0, 0, 0, 0, 0},
      {{{"KZV_PROFILE", "p"}}, 1, 0, 0, 0, 0, 0, 0, 0},
      {{{"KZV_PROFILE", "p"}, {"KZV_PROFILE_RENDER", "1"}, {"KZV_PROFILE_MAIN", "1"}}, 1, 1, 0, 0, 0, 1, 0, 0},
      {{{"KZV_PROFILE", "p"}, {"KZV_PROFILE_MAIN", "1"}, {"KZV_PROFILE_REPLAY", "1"}}, 1, 0, 1, 0, 0, 1, 0, 0},
      {{{"KZV_PROFILE", "p"}, {"KZV_PROFILE_REPLAY", "1"}}, 1, 0, 0, 1, 0, 1, 0, 0},
      {{{"KZV_PROFILE", "p"}, {"KZV_PROFILE_ROLES", "1"}}, 1, 0, 0, 0, 1, 0, 0, 0},
      {{{"KZV_PROFILE", "p"}, {"KZV_PROFILE_CHAINS", "0"}}, 1, 0, 0, 0, 0, 0, 0, 0},
      {{{"KZV_PROFILE", "p"}, {"KZV_PROFILE_CHAINS", "yes"}}, 1, 0, 0, 0, 0, 1, 0, 0},
      {{{"KZV_PROFILE", "p"}, {"KZV_PROFILE_SLOW", "25"}}, 1, 0, 0, 0, 0, 1, 25000000, 0},
      {{{"KZV_PROFILE", "p"}, {"KZV_PROFILE_SLOW", "0"}}, 1, 0, 0, 0, 0, 0, 0, 0},
      {{{"KZV_PROFILE", "p"}, {"KZV_PROFILE_SLOW", "-3"}}, 1, 0, 0, 0, 0, 0, 0, 0},
      {{{"KZV_PROFILE", "p"}, {"KZV_PROFILE_SLOW", "9ms"}}, 1, 0, 0, 0, 0, 0, 0, 0},
      {{{"KZV_PROFILE", "p"}, {"KZV_PROFILE_AT", "120"}}, 1, 0, 0, 0, 0, 0, 0, 120},
      {{{"KZV_PROFILE", "p"}, {"KZV_PROFILE_AT", "x"}}, 1, 0, 0, 0, 0, 0, 0, 0},
  };
  for (const KeysCase &c : cases) {
    // Keys left by the previous case or inherited from the shell would otherwise leak into this
    // one.
    for (const char *k : kKeys) unsetenv(k);
    std::string what;
    for (const auto &[k, v] : c.set) {
      setenv(k, v, 1);
      what += std::string(k) + "=" + v + " ";
    }
    ProfCfg cfg;
    EXPECT_EQ(prof_cfg_read(&cfg), c.on) << what;
    if (!c.on) continue;
    EXPECT_STREQ(cfg.out_path, "p");
    EXPECT_EQ(cfg.only_render, c.render) << what;
    EXPECT_EQ(cfg.only_main, c.main) << what;
    EXPECT_EQ(cfg.only_replay, c.replay) << what;
    EXPECT_EQ(cfg.only_roles, c.roles) << what;
    EXPECT_EQ(cfg.chains, c.chains) << what;
    EXPECT_EQ(cfg.slow_ns, c.slow_ns) << what;
    EXPECT_EQ(cfg.write_at, c.at) << what;
  }
  for (const char *k : kKeys) unsetenv(k);
}

// Keys or single-address stacks that all start at the same slot, found by search.
std::vector<u64> rip_keys_at_one_slot(int n) {
  std::vector<u64> keys;
  for (u64 a = 1; (int)keys.size() < n; ++a) {
    // Stepping by 16 gives distinct addresses; the role is packed into the top byte of the key.
    const u64 k = prof_key(PROF_ROLE_MAIN, a * 16);
    // Keeps keys whose multiplied value has 0x1234 in its top 16 bits, roughly one in 65536. The
    // multiplier and shift have to agree with how the table picks a first slot, or the keys spread
    // out and the neighbourhood never fills.
    if (((k * 0x9E3779B97F4A7C15ull) >> 48) == 0x1234) keys.push_back(k);
  }
  return keys;
}

std::vector<u64> stacks_at_one_slot(int n) {
  std::vector<u64> v;
  // The top 15 bits of the hash choose the slot here, so about one address in 32768 passes. As
  // above, the shift must follow the table's own.
  for (u64 a = 1; (int)v.size() < n; ++a)
    if ((prof_stack_hash(&a, 1) >> 49) == 0x321) v.push_back(a);
  return v;
}

TEST(ProfTables, KeysCountUpAndAFullNeighbourhoodCountsALoss) {
  auto t = std::make_unique<ProfTables>();
  // One key more than a neighbourhood holds, so the last one finds no room.
  const std::vector<u64> keys = rip_keys_at_one_slot(PROF_PROBE + 1);
  for (int i = 0; i < PROF_PROBE; ++i) {
    EXPECT_EQ(prof_count_rip(t.get(), keys[(size_t)i]), 1);
    // The repeat must add to the existing entry. If it took a slot of its own, 32 keys would
    // already fill the 64 slots and the next would fail.
    EXPECT_EQ(prof_count_rip(t.get(), keys[(size_t)i]), 1) << "the same key again";
  }
  EXPECT_EQ(prof_count_rip(t.get(), keys[PROF_PROBE]), 0) << "all 64 slots are taken";
  EXPECT_EQ(t->dropped, 1u);
  int held = 0;
  for (const ProfRip &r : t->rips) {
    // A zero rip marks a free slot.
    if (!r.rip) continue;
    ++held;
    // Still 2 for each held key: the refused key neither replaced an entry nor added to one.
    EXPECT_EQ(r.n, 2u);
    EXPECT_EQ(r.rip >> 56, PROF_ROLE_MAIN);
  }
  EXPECT_EQ(held, PROF_PROBE);
}

TEST(ProfTables, StacksAreTheSameOnlyWithTheSameAddressesAndDepth) {
  auto t = std::make_unique<ProfTables>();
  const u64 a[3] = {0x1000, 0x2000, 0x3000};
  // Differs from a in the last address only, so a comparison that stops early would merge the two.
  const u64 b[3] = {0x1000, 0x2000, 0x3008};
  EXPECT_EQ(prof_count_stack(t.get(), a, 3), 1);
  EXPECT_EQ(prof_count_stack(t.get(), a, 3), 1);
  EXPECT_EQ(prof_count_stack(t.get(), a, 2), 1);  // a prefix is a stack of its own
  EXPECT_EQ(prof_count_stack(t.get(), b, 3), 1);
  std::vector<std::pair<u32, u64>> seen;
  for (const ProfStack &s : t->stacks)
    if (s.hash) {
      // The low bit is set in a stored hash, so it cannot be 0, the value that marks a free slot.
      EXPECT_EQ(s.hash & 1, 1u);
      seen.push_back({s.depth, s.n});
    }
  // Four counts give three entries: a at depth 3 counted twice, a at depth 2 once and b once.
  ASSERT_EQ(seen.size(), 3u);
  u64 twice = 0;
  for (auto &[d, n] : seen) twice += n == 2;
  EXPECT_EQ(twice, 1u);

  // A fresh table, so that the entries above take none of the slots to be filled.
  auto full = std::make_unique<ProfTables>();
  const std::vector<u64> one = stacks_at_one_slot(PROF_PROBE + 1);
  for (int i = 0; i < PROF_PROBE; ++i) EXPECT_EQ(prof_count_stack(full.get(), &one[(size_t)i], 1), 1);
  EXPECT_EQ(prof_count_stack(full.get(), &one[PROF_PROBE], 1), 0);
  // Lost stacks have a counter of their own, apart from dropped, which counts lost addresses.
  EXPECT_EQ(full->stacks_dropped, 1u);
}

// A stack copy of frames laid out as a program's: each frame's saved frame pointer and return
// address at its frame pointer.
struct FakeStack {
  // An invented stack pointer, aligned to 8; byte 0 of the copy stands for this address.
  static constexpr u64 kRsp = 0x7000'0000'0000ull;
  std::vector<u8> bytes = std::vector<u8>(4096);
  // Takes a stack address, not an offset. There is no bounds check: at must lie between kRsp and
  // kRsp + 4088. memcpy also allows the unaligned frame of one walk case.
  void put(u64 at, u64 v) { memcpy(bytes.data() + (at - kRsp), &v, 8); }
  // Frames at the given offsets from rsp, each returning to ret + its index.
  void chain(const std::vector<u64> &offsets, u64 ret) {
    for (size_t i = 0; i < offsets.size(); ++i) {
      const u64 fp = kRsp + offsets[i];
      // Offsets {64, 256} store kRsp + 256 at 64 and 0 at 256; the 0 ends the walk after the last
      // frame.
      put(fp, i + 1 < offsets.size() ? kRsp + offsets[i + 1] : 0);
      put(fp + 8, ret + i);
    }
  }
};

struct WalkCase {
  const char *what;
  std::vector<u64> frames;  // offsets of the frames from rsp
  u64 rbp_offset;           // where rbp points, from rsp
  u64 len;                  // bytes of the copy
  u32 depth;                // entries the walk gives (rip included)
};

TEST(ProfWalk, FollowsFramePointersOnlyInsideTheCopy) {
  // With 1024 bytes copied, the frame at 1024 starts just past the end, leaving rip and two
  // returns, 3 entries. (u64)-64 wraps in the addition to 64 below rsp. Offset 60 is no multiple
  // of 8, and 8 bytes cannot hold the 16 of a frame. In these last three cases rip alone remains.
  const WalkCase cases[] = {
      {"three frames, the last pointing nowhere", {64, 256, 1024}, 64, 4096, 4},
      {"the copy ends before the third frame", {64, 256, 1024}, 64, 1024, 3},
      {"rbp below the stack pointer", {64, 256}, (u64)-64, 4096, 1},
      {"rbp not aligned", {60, 256}, 60, 4096, 1},
      {"a copy too short for one frame", {0}, 0, 8, 1},
  };
  for (const WalkCase &c : cases) {
    FakeStack s;
    s.chain(c.frames, 0x5000);
    u64 out[PROF_DEPTH] = {};
    const u32 n = prof_walk(0x4444, FakeStack::kRsp, FakeStack::kRsp + c.rbp_offset, s.bytes.data(), c.len, out);
    EXPECT_EQ(n, c.depth) << c.what;
    EXPECT_EQ(out[0], 0x4444u) << c.what;
    // Frame i returns to 0x5000 + i, so a skipped or repeated frame shows up as a wrong address.
    for (u32 i = 1; i < n; ++i) EXPECT_EQ(out[i], 0x5000u + i - 1) << c.what;
  }
}

TEST(ProfWalk, StopsAtALoopAZeroReturnAndTheDepthLimit) {
  u64 out[PROF_DEPTH];
  FakeStack loop;
  loop.put(FakeStack::kRsp + 64, FakeStack::kRsp + 64);  // a frame that points at itself
  loop.put(FakeStack::kRsp + 72, 0x9000);
  // The return address 0x9000 is still taken, then the walk ends because the frame pointer does
  // not move up.
  EXPECT_EQ(prof_walk(1, FakeStack::kRsp, FakeStack::kRsp + 64, loop.bytes.data(), 4096, out), 2u);
  FakeStack zero;
  zero.chain({64, 128}, 0x9000);
  // The second frame is valid but returns to 0, which is not entered: rip and 0x9000 remain.
  zero.put(FakeStack::kRsp + 128 + 8, 0);
  EXPECT_EQ(prof_walk(1, FakeStack::kRsp, FakeStack::kRsp + 64, zero.bytes.data(), 4096, out), 2u);
  FakeStack deep;
  std::vector<u64> many;
  // The frames lie at 32 to 1280, well inside the 4096 bytes, so the depth limit ends this walk
  // and not the end of the copy.
  for (u64 i = 0; i < 40; ++i) many.push_back(32 + i * 32);
  deep.chain(many, 0x9000);
  EXPECT_EQ(prof_walk(1, FakeStack::kRsp, FakeStack::kRsp + 32, deep.bytes.data(), 4096, out), (u32)PROF_DEPTH);
  EXPECT_EQ(prof_walk(0, FakeStack::kRsp, FakeStack::kRsp + 32, deep.bytes.data(), 4096, out), 1u)
      << "no walk from an address 0";
}

// Splits at newlines. A final newline adds no empty line, and a last line without one is kept.
std::vector<std::string> lines_of(const std::string &s) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < s.size()) {
    size_t nl = s.find('\n', at);
    if (nl == std::string::npos) nl = s.size();
    out.push_back(s.substr(at, nl - at));
    at = nl + 1;
  }
  return out;
}

// Module lines depend on what is loaded in the test process, so they are removed before the exact
// comparison.
std::vector<std::string> without_modules(const std::vector<std::string> &v) {
  std::vector<std::string> out;
  for (const std::string &l : v)
    if (l.rfind("module ", 0) != 0) out.push_back(l);
  return out;
}

TEST(ProfFile, TheProfileListsThreadsModulesAndTheMostFrequentFirst) {
  auto t = std::make_unique<ProfTables>();
  // Counted with the rarer address first, so that the order in the file has to come from sorting.
  for (int i = 0; i < 3; ++i) prof_count_rip(t.get(), prof_key(PROF_ROLE_RENDER, 0xabc0));
  for (int i = 0; i < 5; ++i) prof_count_rip(t.get(), prof_key(PROF_ROLE_MAIN, 0xdef0));
  prof_count_rip(t.get(), prof_key(PROF_ROLE_OTHER, 0x10));
  const u64 s1[2] = {0xdef0, 0x1234};
  const u64 s2[1] = {0xabc0};
  for (int i = 0; i < 4; ++i) prof_count_stack(t.get(), s1, 2);
  prof_count_stack(t.get(), s2, 1);
  // Set by hand to 3 + 5 + 1, the sum of the address counts above.
  t->total = 9;
  const ProfThreadRow rows[2] = {{101, 5, 4}, {202, 4, 0}};
  ProfText text;
  int distinct = 0;
  prof_file_main(&text, 0x555500000000ull, t.get(), rows, 2, &distinct);
  // Counts distinct addresses with their role, not samples (9) or stacks (2).
  EXPECT_EQ(distinct, 3);
  const std::vector<std::string> all = lines_of(text.s);
  const std::vector<std::string> want = {
      "kzv-prof 1", "base 555500000000", "period_us 1000", "samples 9", "dropped 0", "thread 101 5 4",
      "thread 202 4 0", "rip def0 5 1", "rip abc0 3 2", "rip 10 1 0", "stack 4 def0 1234", "stack 1 abc0",
  };
  EXPECT_EQ(without_modules(all), want);
  EXPECT_GT(all.size(), want.size()) << "module lines";
  // Five header lines and two thread lines come first, so index 7 is the first module line.
  EXPECT_EQ(all[7].rfind("module ", 0), 0u) << "modules follow the threads";

  // The line for lost stacks is absent from the list above, where the count was 0, and comes last
  // once there are some. This second call also shows that the distinct count may be null.
  t->stacks_dropped = 7;
  ProfText again;
  prof_file_main(&again, 0x555500000000ull, t.get(), rows, 2, nullptr);
  EXPECT_EQ(lines_of(again.s).back(), "stacks_dropped 7");
}

TEST(ProfFile, ASlowFrameKeepsTheSamplesAndStallsOfItsWindow) {
  static ProfSample ring[PROF_RING];
  static ProfStall stalls[PROF_STALLS];
  const u64 ms = 1000000;
  // Makes a stack of two addresses, a and a + 1, so that their order shows in the output.
  auto sample = [](u64 t, u32 tid, u64 a) {
    ProfSample s{};
    s.t = t;
    s.tid = tid;
    s.depth = 2;
    s.rip[0] = a;
    s.rip[1] = a + 1;
    return s;
  };
  // The ring has wrapped: its oldest kept entry is count - PROF_RING.
  const u64 count = PROF_RING + 3;
  // Fills the whole ring and wraps by three, so a reader that starts at index 0 and ignores the
  // wrap would take the entries out of order.
  for (u64 i = 0; i < count; ++i) ring[i % PROF_RING] = sample(1 * ms, 9, 0x900);  // before the window
  // Exactly on the lower bound, which belongs to the window, and so printed at 0.0.
  ring[(count - 3) % PROF_RING] = sample(100 * ms, 7, 0xa0);
  ring[(count - 2) % PROF_RING] = sample(112 * ms + ms / 2, 8, 0xb0);
  ring[(count - 1) % PROF_RING] = sample(140 * ms, 7, 0xc0);  // after it
  // Runs from 90 to 105 ms, so it overlaps the window from 100 and is printed with a negative
  // start, -10.0.
  stalls[0] = {sample(90 * ms, 7, 0xd0), 15 * ms};  // reaches into the window
  stalls[1] = {sample(50 * ms, 7, 0xe0), 3 * ms};   // over before it
  // Ends at 150 ms, past the window's end at 130, yet keeps its full length of 30.0.
  stalls[2] = {sample(120 * ms, 8, 0xf0), 30 * ms};
  ProfSlowIn in{};
  in.frame = 42;
  in.lo = 100 * ms;
  in.hi = 130 * ms;
  // Printed as given: the window is 30 ms wide while the frame line says 10.0.
  in.interval_ns = 10 * ms;
  in.main_tid = 7;
  in.render_tid = 8;
  in.replay_tid = 0;
  in.ring = ring;
  // The number of samples ever written, not the number held; slots are found modulo PROF_RING.
  in.ring_n = count;
  in.stalls = stalls;
  in.stall_n = 3;
  ProfText text;
  prof_file_slow(&text, 0x4000, &in);
  // A kept sample appears twice, as a counted stack and as a tstack with its milliseconds from the
  // window's start: 112.5 - 100 gives 12.5. Stalls give only a tstall line, with start and length.
  const std::vector<std::string> want = {
      "kzv-prof 1",          "base 4000",         "period_us 1000", "frame 42 interval_ms 10.0",
      "main 7 render 8 replay 0", "stack 1 a0 a1",  "stack 1 b0 b1",  "tstack 7 0.0 a0 a1",
      "tstack 8 12.5 b0 b1", "tstall 7 -10.0 15.0 d0 d1", "tstall 8 20.0 30.0 f0 f1",
  };
  EXPECT_EQ(without_modules(lines_of(text.s)), want);
}

}  // namespace
