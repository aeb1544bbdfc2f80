/*
 * Plays the game and the presenter by hand: node functions are hit through SeqWorld, and
 * seqwatch_frame tells the watch which present it is. The tests that start the watch do so in a
 * child process, with the environment keys set before the start. Time comes from the world's own
 * clock and moves only when a test adds to it, so elapsed times are exact. A check inside the
 * child ends it with _exit and a code that tells which check failed; the parent looks at that code
 * and then at the log. With kNodes, node 0 is Title, 1 Menu, 2 ReadyRace and 3 Race.
 */
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "core/base/ctl/ctl.h"
#include "core/base/host.h"
#include "core/diag/prof_int.h"
#include "core/diag/seqwatch.h"
#include "core/diag/seqwatch_int.h"
#include "core/kernel/kern.h"
#include "cpu/fnprof.h"
#include "tests/diag/seq_world.h"
#include "tests/support/child.h"

namespace {

using Env = std::vector<std::pair<const char *, const char *>>;

// Runs fn in a child with the keys set; its log.
ChildResult with_keys(const Env &env, const std::function<void()> &fn) {
  // setenv runs in the child, so the keys of one case do not reach the next, and it runs before fn
  // because the watch takes its settings when it starts.
  return run_in_child([&] {
    for (auto &kv : env) setenv(kv.first, kv.second, 1);
    fn();
  });
}

bool has(const ChildResult &r, const std::string &s) { return r.output.find(s) != std::string::npos; }
// Used where a line must appear an exact number of times, which has() cannot tell. The search
// moves on by one character, so overlapping matches count: "aa" is found twice in "aaa".
size_t count(const std::string &text, const std::string &s) {
  size_t n = 0;
  for (size_t at = text.find(s); at != std::string::npos; at = text.find(s, at + 1)) ++n;
  return n;
}

const std::vector<std::string> kNodes = {"Title", "Menu", "ReadyRace", "Race"};

// "01" is off just as "0" and the empty value are, while "yes" is on. The quick race values "tt"
// and "free" turn the watch on even when KZV_SEQ_WATCH says "0", as the quick race takes its until
// node from it.
TEST(SeqWatch, WhenItIsWanted) {
  struct Case {
    const char *watch, *quick;
    bool on;
  } cases[] = {
      {"0", "off", false}, {"1", "off", true}, {"", "off", false}, {"0", "tt", true},
      {"", "free", true},  {"01", "off", false}, {"yes", "off", true},
  };
  for (const Case &c : cases) {
    ChildResult r = with_keys({{"KZV_SEQ_WATCH", c.watch}, {"KZV_QUICK_RACE", c.quick}}, [] { seqwatch_init(); });
    EXPECT_EQ(r.exit_code, 0) << r.output;
    // Without a loaded game a wanted watch stops at the missing module; an unwanted one says nothing.
    EXPECT_EQ(has(r, "seq: no main module: watch off"), c.on) << c.watch << " " << c.quick << "\n" << r.output;
  }
}

// The second column is a hex offset that is added to main's start. A node needs its whole set of
// table entries inside main: with the slot at fffa0 the leave entry at slot+96 would start at
// 100000, just past the end. The offset ffffffffffffff00 wraps round to 0x100 below main, so a
// test of the sum against the end alone would let it through. A line without a name or without hex
// columns is dropped silently, and a last line needs no newline.
TEST(SeqWatch, NodeTableLines) {
  const u64 lo = 0x7000000000, hi = lo + 0x100000;
  const std::string name47(47, 'n');
  struct Case {
    const char *what;
    std::string text;
    std::vector<std::pair<u64, std::string>> want;
    const char *line;  // a log line expected, or null
  } cases[] = {
      {"plain", "1 100 Title\n2 200 Menu\n", {{lo + 0x100, "Title"}, {lo + 0x200, "Menu"}}, nullptr},
      {"comments and junk", "# head\n\nnot hex here\n1 100\n3 300 Race", {{lo + 0x300, "Race"}}, nullptr},
      {"long name cut to 47", "1 10 " + name47 + "xyz\n", {{lo + 0x10, name47}}, nullptr},
      {"slot past main", "1 100000 Far\n1 20 Near\n", {{lo + 0x20, "Near"}}, "seq: node Far at main+100000 lies outside main: skipped"},
      {"table entries past main", "1 fffa0 Edge\n", {}, "seq: node Edge at main+fffa0 lies outside main: skipped"},
      {"wrapping offset", "1 ffffffffffffff00 Wrap\n", {}, "seq: node Wrap at main+ffffffffffffff00 lies outside main: skipped"},
      {"crlf", "1 40 Cr\r\n", {{lo + 0x40, "Cr"}}, nullptr},
  };
  for (const Case &c : cases) {
    ChildResult r = run_in_child([&] {
      SeqNode out[8];
      const int n = seq_nodes_parse(c.text.data(), c.text.size(), lo, hi, out, 8);
      // The code tells the parent what went wrong: 10 and up is a wrong count of nodes, 30 and up
      // the index of the first node that differs.
      if (n != (int)c.want.size()) _exit(10 + n);
      for (int i = 0; i < n; ++i)
        if (out[i].slot != c.want[i].first || c.want[i].second != out[i].name) _exit(30 + i);
    });
    EXPECT_EQ(r.exit_code, 0) << c.what << "\n" << r.output;
    if (c.line) EXPECT_TRUE(has(r, c.line)) << c.what << "\n" << r.output;
  }
}

TEST(SeqWatch, AtMost512NodesAreRead) {
  std::string text;
  // The decimal digits of 8*i are read as hex, which is harmless: the largest, 4792, is still far
  // inside main's 0x100000 bytes. No line is dropped for its range, so only the limit can bring
  // 600 down to 512.
  for (int i = 0; i < 600; ++i) text += "0 " + std::to_string(8 * i) + " N" + std::to_string(i) + "\n";
  std::vector<SeqNode> out(600);
  EXPECT_EQ(seq_nodes_parse(text.data(), text.size(), 0x7000000000, 0x7000100000, out.data(), SEQ_MAX_NODES), 512);
}

TEST(SeqWatch, EnterAndLeaveLinesAndThePhases) {
  ChildResult r = with_keys({}, [] {
    // Static because the sink is a lambda without captures and can reach nothing local.
    static std::vector<std::string> phases;
    seqwatch_phase_sink = [](const char *n) { phases.push_back(n); };
    SeqWorld w(kNodes);
    w.start();
    // Starting the watch must have switched the function hook on through the callback in SeqEnv.
    if (SeqWorld::hook_on.load() != 1) _exit(2);
    seqwatch_frame(5);
    w.enter(1);
    w.update(1);  // already active: no line
    seqwatch_frame(6);
    w.leave(1);
    w.leave(1);  // already left: no line
    w.update(2);  // an update of a node not entered enters it
    // The sink gets a node's name when the node is entered, however it is entered: Menu by its
    // enter function, ReadyRace by an update. Neither the repeated update nor the two leaves add a
    // name.
    if (phases != std::vector<std::string>{"Menu", "ReadyRace"}) _exit(3);
  });
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_TRUE(has(r, "seq: watching 4 sequence nodes and 0 functions (KZV_SEQ_WATCH, KZV_FN_WATCH)")) << r.output;
  EXPECT_TRUE(has(r, "seq: enter Menu frame 5 at ")) << r.output;
  EXPECT_TRUE(has(r, "seq: leave Menu frame 6 at ")) << r.output;
  EXPECT_TRUE(has(r, "s (update)")) << r.output;
  EXPECT_EQ(count(r.output, "seq: enter Menu"), 1u) << r.output;
  EXPECT_EQ(count(r.output, "seq: leave Menu"), 1u) << r.output;
}

// A plain name waits for the node to be entered, a name with a minus for it to be left. The items
// are met one after the other, so in "Title,ReadyRace" a ReadyRace entered before Title does not
// count, and the list is still waiting for it at the end.
TEST(SeqWatch, UntilSequenceCompletesOnlyInOrder) {
  struct Case {
    const char *until;
    std::vector<std::pair<int, int>> events;  // node, 0 enter / 2 leave
    bool reached;
  } cases[] = {
      {"Menu,-Menu", {{1, 0}, {1, 2}}, true},
      {"Menu,-Menu", {{1, 2}, {1, 0}}, false},  // a leave before the enter changes nothing
      {"Menu,-Menu", {{1, 0}}, false},
      {"Title,ReadyRace", {{2, 0}, {0, 0}}, false},
      {"Title,ReadyRace", {{0, 0}, {2, 0}}, true},
      {"-Title", {{0, 0}, {0, 2}}, true},
      {"Nope,Menu", {{1, 0}}, true},  // the unknown name is logged and left out
  };
  for (const Case &c : cases) {
    ChildResult r = with_keys({{"KZV_SEQ_UNTIL", c.until}}, [&] {
      SeqWorld w(kNodes);
      w.start();
      u64 f = 10;
      for (auto &e : c.events) {
        seqwatch_frame(f++);
        w.event(e.first, e.second);
      }
      // The value is -1 until the point is reached. The clock stands still in this test, so a
      // point that was reached gives 0, and the comparison has to let zero pass.
      const bool reached = seqwatch_since_us() >= 0;
      if (reached != c.reached) _exit(2);
      // Reached: the hook is off unless the census needs it, and the watch follows nothing more.
      if (reached && (SeqWorld::hook_on.load() != 0 || fnprof_watch.load())) _exit(3);
    });
    EXPECT_EQ(r.exit_code, 0) << c.until << "\n" << r.output;
    EXPECT_EQ(has(r, "seq: watch off at "), c.reached) << c.until << "\n" << r.output;
  }
}

TEST(SeqWatch, WorldClockStartsAtTheUntilPoint) {
  ChildResult r = with_keys({{"KZV_SEQ_UNTIL", "ReadyRace"}}, [] {
    SeqWorld w(kNodes);
    w.start();
    // A point that is set but not yet reached must be told apart from one reached just now, which
    // would give 0.
    if (!seqwatch_until_set() || seqwatch_since_us() != -1) _exit(2);
    seqwatch_frame(40);
    w.enter(2);
    // 2,500,000 ns later the world clock must read 2500 microseconds.
    SeqWorld::clock_ns += 2500000;
    if (seqwatch_since_us() != 2500) _exit(3);
    w.enter(3);  // after the until point nodes are no longer followed
  });
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_TRUE(has(r, "seq: watch off at the start of ReadyRace frame 40 (KZV_SEQ_UNTIL)\n")) << r.output;
  EXPECT_FALSE(has(r, "seq: enter Race")) << r.output;
}

// Entering counts as the last sign of life: entered at 10, the node is still active at 13 and is
// given up at 14, four presents on. The log line ends in "(no update)" to tell this from a leave
// function that was called.
TEST(SeqWatch, NodeWithoutUpdatesIsLeftAtTheFourthPresent) {
  ChildResult r = with_keys({}, [] {
    SeqWorld w(kNodes);
    w.start();
    seqwatch_frame(10);
    w.enter(0);
    for (u64 f = 11; f <= 13; ++f) seqwatch_frame(f);
    if (!seqw.active[0].load()) _exit(2);
    seqwatch_frame(14);
    if (seqw.active[0].load()) _exit(3);
  });
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_TRUE(has(r, "seq: leave Title frame 14 at ")) << r.output;
  EXPECT_TRUE(has(r, " (no update)\n")) << r.output;
}

TEST(SeqWatch, WatchedFunctionLinesStopAt65) {
  // Only the first item can be watched: "zz" is not hex, "7" lacks the main+ part, and 10000000
  // hex is 256 MiB, far past the 1 MiB of this main.
  ChildResult r = with_keys({{"KZV_FN_WATCH", "main+60000,main+zz,7,main+10000000"}}, [] {
    SeqWorld w(kNodes);
    w.start();
    seqwatch_frame(3);
    // Sized once and never grown, so the addresses of the entries stay put and differ from each
    // other. The watch tells objects apart by address, as the second hit in the loop shows.
    std::vector<u64> objs(70);
    // 66 objects, each hit twice. The repeats give nothing, the 65th object gets the last line
    // with the "no more lines" note, and the 66th gets none.
    for (int i = 0; i < 66; ++i) {
      objs[i] = w.lo + 0x8000 - SeqWorld::VT_DIST;  // its table pointer: main+7ff0
      fnprof_hit(w.lo + 0x60000, w.lo + 0x1234, (u64)&objs[i]);
      fnprof_hit(w.lo + 0x60000, w.lo + 0x1234, (u64)&objs[i]);  // the same object again: no line
    }
  });
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_TRUE(has(r, "seq: KZV_FN_WATCH: main+zz is not main+<hex>")) << r.output;
  EXPECT_TRUE(has(r, "seq: KZV_FN_WATCH: 7 is not main+<hex>")) << r.output;
  EXPECT_TRUE(has(r, "seq: KZV_FN_WATCH: main+10000000 is not main+<hex>")) << r.output;
  EXPECT_TRUE(has(r, "and 1 functions")) << r.output;
  EXPECT_EQ(count(r.output, "fn: main+60000 obj "), 65u) << r.output;
  EXPECT_EQ(count(r.output, " vt main+7ff0 from main+1234 frame 3 (no more lines for it)\n"), 1u) << r.output;
}

TEST(SeqWatch, ObjectsOutsideReadableMemoryAreNotRead) {
  ChildResult r = with_keys({{"KZV_FN_WATCH", "main+60000"}, {"KZV_UI_FOCUS", "1"}}, [] {
    SeqWorld w(kNodes);
    w.start(0x70000);
    void *none = mmap(nullptr, 8192, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    // Three addresses below the first page, two in a page that is mapped but may not be read, and
    // the last word of the address space, where adding an offset would wrap. Each goes both to
    // Title's enter function and to the focus function, and a plain read of any of them would
    // crash the child.
    const u64 bad[] = {0, 8, 4095, (u64)none, (u64)none + 4088, 0xFFFFFFFFFFFFFFF8ull};
    for (u64 x0 : bad) {
      fnprof_hit(w.fn(0, 0), w.lo, x0);
      fnprof_hit(w.lo + 0x70000, w.lo, x0);
    }
    if (seqw.active[0].load()) _exit(2);
  });
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_FALSE(has(r, "seq: enter")) << r.output;
  // An unreadable object has no table pointer to show; the focus text falls back to "?".
  // Objects below 4096 are not looked at; the other three give no name.
  EXPECT_EQ(count(r.output, "ui: focus ? frame 0\n"), 3u) << r.output;
}

TEST(SeqWatch, FocusNameFromTheButtonData) {
  struct Case {
    // The data holds zero bytes, so a case gives its length along with the text. The first literal
    // is split after \x02 because the B of Btn is a hex digit and would otherwise become part of
    // the escape.
    std::string data;
    const char *want;
  } cases[] = {
      {std::string("\x01\x02" "Btn_Start\0menu/Btn_Options\0", 29), "menu/Btn_Options"},
      {std::string("abc\0long_name\0Pane/Top\0", 23), "long_name"},
      {std::string("a_b\0a/_\0", 8), "?"},  // runs of 3 characters are too short
      {"plain text only", "?"},
      {std::string(200, 'x') + "_" + std::string(10, 'y'), nullptr},  // cut to 95 characters
      {"", "?"},
  };
  // A run of text needs an underscore to be taken as a name, so "Pane/Top" loses to "long_name"
  // and "plain text only" gives "?". Of two such runs the first does not simply win:
  // "menu/Btn_Options" is taken over "Btn_Start".
  for (const Case &c : cases) {
    // Room for 95 characters and the ending zero. In the long case the only underscore is at index
    // 200, beyond the cut, so the whole run has to be judged before it is shortened.
    char out[96];
    seq_focus_name((const u8 *)c.data.data(), c.data.size(), out, sizeof out);
    if (c.want)
      EXPECT_STREQ(out, c.want) << c.data;
    else
      EXPECT_EQ(std::string(out), std::string(95, 'x'));
  }
}

TEST(SeqWatch, FocusLineThroughTheHook) {
  ChildResult r = with_keys({{"KZV_UI_FOCUS", "1"}}, [] {
    SeqWorld w(kNodes);
    w.start(0x70000);
    seqwatch_frame(12);
    // Padded with zeros to 64 bytes, so nothing but the two names can be read after the leading
    // junk bytes. Both have an underscore, and the log must show the second.
    static const char button[64] = "\x10\x20Pane_01\0ui/Btn_Race_Start\0";
    fnprof_hit(w.lo + 0x70000, w.lo, (u64)button);
  });
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_TRUE(has(r, "ui: focus ui/Btn_Race_Start frame 12\n")) << r.output;
  ChildResult none = with_keys({{"KZV_UI_FOCUS", "1"}}, [] {
    SeqWorld w(kNodes);
    // Focus offset 0 means that no such function is known; the watch must say so rather than hook
    // main's first byte.
    w.start(0);
  });
  EXPECT_TRUE(has(none, "seq: KZV_UI_FOCUS: no button focus function for game version 1.8.0")) << none.output;
}

TEST(SeqWatch, MalformedItemsAreLoggedAndSkipped) {
  ChildResult r = with_keys({{"KZV_SEQ_HOLD", "Menu,Nope"},
                             {"KZV_SEQ_UNTIL", "Gone"},
                             {"KZV_SEQ_CTL", "x:frame;5frame;-2:frame;3:frame"},
                             {"KZV_PROBE", "Nope+3,Menu,Menu+2:4,until+1"}},
                            [] {
                              SeqWorld w(kNodes);
                              w.start();
                              // What is left of each list: one scripted command (3:frame), two
                              // probes (Menu+2:4 and until+1), the hold on Menu and no until item.
                              // until+1 is accepted even though the only until name was unknown.
                              if (seqw.nseq_ctl != 1 || seqw.nprobes != 2 || !seqw.held[1] || seqw.nuntil != 0) _exit(2);
                            });
  EXPECT_EQ(r.exit_code, 0) << r.output;
  for (const char *line : {"seq: KZV_SEQ_HOLD: no node Nope", "seq: KZV_SEQ_UNTIL: no node Gone",
                           "seq: KZV_SEQ_CTL: x:frame is not <n>:<command>", "seq: KZV_SEQ_CTL: 5frame is not <n>:<command>",
                           "seq: KZV_SEQ_CTL: -2:frame is not <n>:<command>",
                           "seq: KZV_PROBE: Nope+3 is not <node>+<n>[:<frames>]",
                           "seq: KZV_PROBE: Menu is not <node>+<n>[:<frames>]"})
    EXPECT_TRUE(has(r, line)) << line << "\n" << r.output;
}

// No KZV_SEQ_UNTIL is given, so the mode picks the node: ReadyRace, index 2, for "tt" and
// IntoRace2, index 4, for "free". The world has its own list of names because kNodes has no
// IntoRace2.
TEST(SeqWatch, QuickRaceGivesTheDefaultUntilNode) {
  struct Case {
    const char *quick;
    int node;
  } cases[] = {{"tt", 2}, {"free", 4}};
  for (const Case &c : cases) {
    ChildResult r = with_keys({{"KZV_QUICK_RACE", c.quick}}, [&] {
      SeqWorld w({"Title", "Menu", "ReadyRace", "Race", "IntoRace2"});
      w.start();
      if (seqw.nuntil != 1 || seqw.until_node[0] != c.node || seqw.until_on[0] != 1) _exit(2);
    });
    EXPECT_EQ(r.exit_code, 0) << c.quick << "\n" << r.output;
  }
}

TEST(SeqWatch, ProbeWindows) {
  // Menu+2:3 opens two presents after Menu is entered and stays open for three: 3+2 is 5, so 5, 6
  // and 7. until+1 gives no length and gets two presents.
  ChildResult r = with_keys({{"KZV_PROBE", "Menu+2:3,until+1"}, {"KZV_SEQ_UNTIL", "Race"}}, [] {
    SeqWorld w(kNodes);
    w.start();
    std::string got;
    for (u64 f = 1; f <= 20; ++f) {
      seqwatch_frame(f);
      if (f == 3) w.enter(1);
      // Without these updates Menu would be left at present 7, the fourth after its enter and
      // still inside the window. With the last update at 7 it stays active past the end of it.
      if (f == 3 || f == 4 || f == 5 || f == 6 || f == 7) w.update(1);
      if (f == 12) w.enter(3);
      // Asked after the events of the present, so character f-1 of the string belongs to present
      // f. The second window opens although nodes are no longer followed after the until point.
      got += seqwatch_probe() ? '1' : '0';
    }
    // Menu entered at 3: open 5..7; the until point at 12: open 13..14.
    if (got != "00001110000011000000") {
      fprintf(stderr, "probe %s\n", got.c_str());
      _exit(2);
    }
  });
  EXPECT_EQ(r.exit_code, 0) << r.output;
}

TEST(SeqWatch, HoldLastsUntilAMovieEnds) {
  ChildResult r = with_keys({{"KZV_SEQ_HOLD", "Menu"}}, [] {
    SeqWorld w(kNodes);
    w.start();
    seqwatch_movie_end();  // nothing held yet: no line
    if (seqwatch_hold()) _exit(2);
    seqwatch_frame(7);
    w.enter(1);
    if (!seqwatch_hold()) _exit(3);
    // The first end releases the hold; the second finds nothing held and must stay silent, which
    // the count of one line below checks.
    seqwatch_movie_end();
    seqwatch_movie_end();
    if (seqwatch_hold()) _exit(4);
    w.leave(1);
    w.enter(1);  // entered again: held again until the next movie ends
    if (!seqwatch_hold()) _exit(5);
    // Leaving the node releases the hold as well, with no movie end and no "movie ended" line.
    w.leave(1);
    if (seqwatch_hold()) _exit(6);
  });
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(count(r.output, "seq: movie ended frame 7: KZV_SEQ_HOLD released\n"), 1u) << r.output;
}

TEST(SeqWatch, ActiveNodesForTheSocket) {
  ChildResult r = with_keys({}, [] {
    // The list is asked for in three states: before any start, started with no node active, and
    // with two nodes active, which are named in table order.
    seqwatch_test_reset();
    seqwatch_log_active();
    SeqWorld w(kNodes);
    w.start();
    seqwatch_log_active();
    w.enter(1);
    w.enter(3);
    seqwatch_log_active();
  });
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_TRUE(has(r, "ctl: seq (KZV_SEQ_WATCH off)\n")) << r.output;
  EXPECT_TRUE(has(r, "ctl: seq (none active)\n")) << r.output;
  EXPECT_TRUE(has(r, "ctl: seq Menu Race\n")) << r.output;
}

TEST(SeqWatch, ScriptedCommandsRunCountedFromTheUntilPoint) {
  ChildResult r = with_keys({{"KZV_SEQ_UNTIL", "Menu"}, {"KZV_SEQ_CTL", "1:frame;3:frame;3:seq"}}, [] {
    // Zeroed, then given just the two targets that the script's commands, frame and seq, call.
    CtlTargets t{};
    t.frames = [] { return seqw.frame.load(); };
    t.seq = seqwatch_log_active;
    ctl_targets_set(&t);
    SeqWorld w(kNodes);
    w.start();
    for (u64 f = 20; f <= 30; ++f) {
      seqwatch_frame(f);
      if (f == 20) w.enter(1);
    }
  });
  EXPECT_EQ(r.exit_code, 0) << r.output;
  // The until point at present 20: +1 runs at 21, +3 at 23, in their order.
  EXPECT_TRUE(has(r, "seq: KZV_SEQ_CTL +1 (frame 21): frame\n[host] ctl: frame 21\n")) << r.output;
  // Both commands of +3 run at the same present, one finished before the next begins, in the order
  // of the list. The seq reply still names Menu, as reaching the until point does not clear the
  // active nodes.
  EXPECT_TRUE(has(r, "seq: KZV_SEQ_CTL +3 (frame 23): frame\n[host] ctl: frame 23\n[host] seq: KZV_SEQ_CTL +3 (frame 23): seq\n[host] ctl: seq Menu\n")) << r.output;
  EXPECT_EQ(count(r.output, "seq: KZV_SEQ_CTL"), 3u) << r.output;
}

// KZV_SEQ_EXIT leaves the way the game's own exit does: the normal-end functions, the save flush
// (whose failure gives the exit code), the exit reports; a capture being written holds it back.
TEST(SeqWatch, TimedExitFlushesTheSaveAndWaitsForACapture) {
  struct Case {
    int flush_ok;
    int want_code;
  } cases[] = {{1, 0}, {0, KERN_EXIT_SAVE_FAILED}};
  for (const Case &c : cases) {
    ChildResult r = with_keys({{"KZV_SEQ_UNTIL", "Race"}, {"KZV_SEQ_EXIT", "1.5"}}, [&] {
      // Static because the hooks below are lambdas without captures. code starts at -1, a value
      // neither case expects, so "no exit yet" can be told from exit code 0.
      static int flushes, ok, busy = 1, code = -1;
      ok = c.flush_ok;
      kern_exit_flush = [] { return ++flushes, ok; };
      seqwatch_cap_busy = [] { return busy; };
      rt_on_exit([] { fprintf(stderr, "normal end ran\n"); });
      seqwatch_test_exit([](int c) { code = c; });
      SeqWorld w(kNodes);
      w.start();
      seqwatch_frame(1);
      w.enter(3);
      if (!seqwatch_window()) _exit(2);
      // 1.4 s is short of the 1.5 s asked for. The next step makes it 1.6 s, which is late enough,
      // so at frame 3 only the busy capture can be holding the exit back.
      SeqWorld::clock_ns += 1400000000;
      seqwatch_frame(2);
      if (code != -1) _exit(3);
      SeqWorld::clock_ns += 200000000;
      seqwatch_frame(3);
      if (code != -1) _exit(4);  // the capture is still being written
      busy = 0;
      seqwatch_frame(4);
      // The clock has not moved since frame 3, so clearing busy is what lets the exit through. It
      // flushes once, and a flush that returns 0 turns the code into KERN_EXIT_SAVE_FAILED.
      if (code != c.want_code || flushes != 1) _exit(5);
      seqwatch_frame(5);  // once only
      if (flushes != 1) _exit(6);
    });
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_TRUE(has(r, "; the run ends after KZV_SEQ_EXIT\n")) << r.output;
    EXPECT_TRUE(has(r, "seq: KZV_SEQ_EXIT: 1.6 s after KZV_SEQ_UNTIL, frame 4: exit\n")) << r.output;
    // A test's exit hook keeps the process, so the normal-end functions are left to the real exit.
    EXPECT_FALSE(has(r, "normal end ran")) << r.output;
    EXPECT_EQ(has(r, "seq: the final save flush FAILED"), c.want_code != 0) << r.output;
  }
}

TEST(SeqWatch, TimedExitEndsTheProcess) {
  ChildResult r = with_keys({{"KZV_SEQ_UNTIL", "Race"}, {"KZV_SEQ_EXIT", "0.5"}}, [] {
    // No exit hook is set here, so the process really ends inside seqwatch_frame(2), at 0.6 s of
    // 0.5. The _exit(9) at the end would show up as the exit code if it did not.
    kern_exit_flush = [] {
      fprintf(stderr, "save flushed\n");
      return 1;
    };
    rt_on_exit([] { fprintf(stderr, "normal end ran\n"); });
    SeqWorld w(kNodes);
    w.start();
    seqwatch_frame(1);
    w.enter(3);
    SeqWorld::clock_ns += 600000000;
    seqwatch_frame(2);
    _exit(9);  // not reached
  });
  EXPECT_EQ(r.exit_code, 0) << r.output;
  // One search for both lines together also fixes their order: the normal-end functions run before
  // the save is flushed.
  EXPECT_TRUE(has(r, "normal end ran\nsave flushed\n")) << r.output;
}

}  // namespace

namespace {

// Guest threads enter and update nodes and call watched functions while the render thread
// presents and a socket thread lists the active nodes (a race test for the thread sanitizer).
TEST(SeqWatch, HookOnManyThreadsWhilePresenting) {
  ChildResult r = with_keys({{"KZV_FN_WATCH", "main+60000"}, {"KZV_SEQ_HOLD", "Menu"}}, [] {
    SeqWorld w(kNodes);
    w.start();
    std::atomic<bool> stop{false};
    std::atomic<int> rounds[3] = {};
    std::vector<std::thread> guests;
    for (int t = 0; t < 3; ++t)
      guests.emplace_back([&, t] {
        // Each thread has its own 64 objects, all with the same table pointer, so the threads
        // share the watch's state but not the memory they pass to it.
        std::vector<u64> objs(64, w.lo + 0x8000 - SeqWorld::VT_DIST);
        for (int i = 0; !stop.load(); ++i) {
          // An update enters a node that is not active, so enters happen on these threads too.
          // Adding t starts the threads on different nodes, after which they run over each
          // other's.
          w.update((size_t)(t + i) % 4);
          fnprof_hit(w.lo + 0x60000, w.lo + 0x10, (u64)&objs[(size_t)i % 64]);
          (void)seqwatch_hold();
          (void)seqwatch_probe();
          rounds[t].fetch_add(1);
        }
      });
    std::thread lister([&] {
      while (!stop.load()) seqwatch_log_active(), seqwatch_movie_end();
    });
    // On a busy machine the presents could all be over before a guest thread ran: present until
    // every guest has gone through each node a few times.
    auto busy = [&] {
      // 16 rounds take a thread through each of the four nodes four times.
      for (auto &n : rounds)
        if (n.load() < 16) return true;
      return false;
    };
    for (u64 f = 1; f <= 300 || busy(); ++f) seqwatch_frame(f);
    stop = true;
    // The threads must be done before the count below is read and before w goes out of scope, as
    // its destructor unmaps the memory they work on.
    for (auto &g : guests) g.join();
    lister.join();
    // Menu is the only held node, so whatever the order of the threads was, the number of held
    // nodes that are active is 0 or 1. An enter or leave counted twice would take it out of that
    // range.
    if (seqw.nheld_active.load() < 0 || seqw.nheld_active.load() > 1) _exit(2);
  });
  EXPECT_EQ(r.exit_code, 0) << r.output.substr(0, 3000);
  // The threads can write a very long log, so a failure prints only its first 3000 characters.
  EXPECT_NE(r.output.find("seq: enter Menu"), std::string::npos) << r.output.substr(0, 3000);
}

}  // namespace
