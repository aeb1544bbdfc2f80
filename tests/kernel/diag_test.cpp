// Scheduling diagnostics: the recording window's parsing and the recording file written by a
// short run, read back record by record.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "core/base/host.h"
#include "core/kernel/kern_ap_int.h"
#include "core/kernel/kern_diag.h"
#include "core/kernel/kern_diag_int.h"
#include "cpu/kern_link.h"
#include "tests/kernel/ap_spin.h"
#include "tests/kernel/kernel_world.h"

namespace {

struct WindowCase {
  const char *text;
  bool ok;
  const char *why;  // part of the cause for a refused window
};

TEST(CritWindow, OnlyWindowsThatRecordSomethingAreAccepted) {
  const WindowCase cases[] = {
      {"10-20", true, ""},
      {"0-1", true, ""},
      {"w0-1.5", true, ""},
      {"w.5-2", true, ""},
      {"", false, "empty"},
      {"20-10", false, "not below"},
      {"5-5", false, "not below"},
      {"w3-3", false, "not below"},
      {"w4-1", false, "not below"},
      {"-5-10", false, "plain decimal"},
      {"5--10", false, "plain decimal"},
      {"w-1-2", false, "plain decimal"},
      {"+1-2", false, "plain decimal"},
      {"1-2x", false, "text after"},
      {"1-2 ", false, "text after"},
      {"w1-2s", false, "text after"},
      {"w1e3-2e3", false, "expected"},
      {"winf-1", false, "plain decimal"},
      {"w0x1-2", false, "expected"},
      {"12", false, "expected"},
      {"1-", false, "plain decimal"},
      {"w", false, "plain decimal"},
      {"w.-1", false, "plain decimal"},
      {"18446744073709551616-18446744073709551617", false, "too large"},
      {"1-99999999999999999999", false, "too large"},
      {"w1-1000000000000000", false, "too large"},
  };
  for (const WindowCase &k : cases) {
    CritWindow w;
    const char *why = nullptr;
    bool ok = crit_window_parse(k.text, &w, &why);
    EXPECT_EQ(ok, k.ok) << "\"" << k.text << "\"";
    if (!k.ok) {
      ASSERT_NE(why, nullptr) << k.text;
      EXPECT_NE(std::string(why).find(k.why), std::string::npos) << "\"" << k.text << "\": " << why;
    }
  }
  CritWindow w;
  const char *why = nullptr;
  ASSERT_TRUE(crit_window_parse("w1.25-3", &w, &why));
  EXPECT_TRUE(w.world);
  EXPECT_DOUBLE_EQ(w.wlo, 1.25);
  EXPECT_DOUBLE_EQ(w.whi, 3.0);
  ASSERT_TRUE(crit_window_parse("7-18446744073709551615", &w, &why));
  EXPECT_FALSE(w.world);
  EXPECT_EQ(w.lo, 7u);
  EXPECT_EQ(w.hi, ~0ull);
}

std::string slurp(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

u32 u32_at(const std::string &s, size_t off) {
  u32 v;
  memcpy(&v, s.data() + off, 4);
  return v;
}

struct CritFile {
  std::vector<CritThreadRow> rows;
  std::vector<CritEv> ev;
};

// The file as the recorder lays it out; a failed check ends the test.
void read_crit(const std::string &s, CritFile *out) {
  ASSERT_GE(s.size(), CRIT_HEADER);
  ASSERT_EQ(s.substr(0, 4), "CRIT");
  u32 nt = u32_at(s, 4), ne = u32_at(s, 8);
  ASSERT_EQ(s.size(), CRIT_HEADER + (size_t)nt * 16 + (size_t)ne * 32) << nt << " threads, " << ne << " events";
  out->rows.resize(nt);
  out->ev.resize(ne);
  if (nt) memcpy(out->rows.data(), s.data() + CRIT_HEADER, (size_t)nt * 16);
  if (ne) memcpy(out->ev.data(), s.data() + CRIT_HEADER + (size_t)nt * 16, (size_t)ne * 32);
}

// A lock word that the calling thread holds, and a priority-40 thread blocked on it that takes
// and releases it once it is let go; the thread's handle.
u32 spawn_lock_waiter(Cpu *c, u32 **word_out) {
  u32 *word = guest_alloc<u32>();
  *word = self_handle(c);
  *word_out = word;
  return spawn(c, [word](Cpu *tc) {
    u32 tag = self_handle(tc);
    user_lock(tc, word, tag);
    user_unlock(tc, word, tag);
  }, 40);
}

// A short run: a second thread blocks on a lock word the main thread holds and is released in
// frame 3 of the window 2-4.
void short_run(Cpu *c, u64 last_frame) {
  rt_trace |= RT_TRACE_SCHED;
  u32 me = self_handle(c);
  u32 *word = nullptr;
  u32 h = spawn_lock_waiter(c, &word);
  ASSERT_TRUE(wait_state(c, h, W_LOCK));
  for (u64 f = 0; f <= last_frame; ++f) {
    if (f == 3) {
      user_unlock(c, word, me);
      ASSERT_TRUE(wait_state(c, h, KERN_STATE_EXITED));
    }
    kern_sched_report(f);
  }
  join(c, h);
}

TEST(CritRecording, AShortRunWritesTheFileLayout) {
  std::string out = test_dir("crit_layout") + "/crit.bin";
  ChildResult r = guest_run([](Cpu *c) { short_run(c, 6); }, {"KZV_CRIT=2-4", "KZV_CRIT_OUT=" + out});
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_NE(r.output.find("crit: recording frames 2-4"), std::string::npos) << r.output;
  CritFile f;
  ASSERT_NO_FATAL_FAILURE(read_crit(slurp(out), &f));
  EXPECT_NE(r.output.find("crit: " + std::to_string(f.ev.size()) + " events, " + std::to_string(f.rows.size()) +
                          " threads, frames 2-4\n"),
            std::string::npos)
      << r.output;

  ASSERT_EQ(f.rows.size(), 2u) << "the main thread and the waiter";
  u32 main_h = 0, other_h = 0;
  for (const CritThreadRow &row : f.rows) {
    EXPECT_NE(row.tid, 0u);
    if (row.flags == (CRIT_ROW_MAIN | CRIT_ROW_RENDER)) {
      main_h = row.handle;
      EXPECT_EQ(row.prio, 44u);
    } else {
      EXPECT_EQ(row.flags, 0u);
      EXPECT_EQ(row.prio, 40u);
      other_h = row.handle;
    }
  }
  ASSERT_NE(main_h, 0u);
  ASSERT_NE(other_h, 0u);

  std::vector<u64> frames;
  bool woke = false, ran = false;
  for (const CritEv &e : f.ev) {
    EXPECT_EQ(e.pad, 0u);
    EXPECT_LE(e.kind, CRIT_FRAME);
    if (e.kind == CRIT_FRAME) {
      frames.push_back(e.obj);
      EXPECT_EQ(e.a, main_h);
      EXPECT_EQ(e.b, 0u);
      EXPECT_EQ(e.st, 0u);
    }
    if (e.kind == CRIT_WAKE && e.a == other_h) {
      woke = true;
      EXPECT_EQ(e.b, main_h) << "woken by the main thread's release";
    }
    if (e.kind == CRIT_STATE && e.a == other_h && e.st == S_RUN) ran = true;
  }
  EXPECT_EQ(frames, (std::vector<u64>{2, 3, 4}));
  EXPECT_TRUE(woke) << "the wake in frame 3 is recorded";
  EXPECT_TRUE(ran) << "the waiter's state changes are recorded";
  ASSERT_FALSE(f.ev.empty());
  EXPECT_EQ(f.ev.front().kind, CRIT_FRAME) << "the first record opens the window";
  EXPECT_EQ(f.ev.back().kind, CRIT_FRAME) << "the last record closes it";
  EXPECT_LE(f.ev.front().ts, f.ev.back().ts);
}

TEST(CritRecording, AFullBufferKeepsItsRecordsAndSaysSo) {
  std::string out = test_dir("crit_full") + "/crit.bin";
  ChildResult r = guest_run([](Cpu *c) {
    crit_test_reset(5);
    short_run(c, 4);
  }, {"KZV_CRIT=2-4", "KZV_CRIT_OUT=" + out});
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_NE(r.output.find("crit: 5 events, 2 threads, frames 2-4 (buffer full: the last frames are incomplete)"),
            std::string::npos)
      << r.output;
  CritFile f;
  ASSERT_NO_FATAL_FAILURE(read_crit(slurp(out), &f));
  EXPECT_EQ(f.ev.size(), 5u);
}

struct RefusedCase {
  const char *env;
  const char *line;
};

TEST(CritRecording, NoFileAndACauseWhenTheWindowIsRefusedOrTheFileCannotBeWritten) {
  std::string dir = test_dir("crit_refused");
  const RefusedCase cases[] = {
      {"KZV_CRIT=4-2", "crit: KZV_CRIT \"4-2\" is not a recording window (the first frame is not below the last); nothing is recorded"},
      {"KZV_CRIT=w2-2", "crit: KZV_CRIT \"w2-2\" is not a recording window (the start is not below the end); nothing is recorded"},
      {"KZV_CRIT=2-3junk", "crit: KZV_CRIT \"2-3junk\" is not a recording window (there is text after the window)"},
  };
  for (const RefusedCase &k : cases) {
    std::string out = dir + "/crit.bin";
    ChildResult r = guest_run([](Cpu *c) {
      short_run(c, 5);
      EXPECT_FALSE(crit_test_allocated()) << "a refused window allocates nothing";
    }, {k.env, "KZV_CRIT_OUT=" + out});
    ASSERT_EQ(r.exit_code, 0) << r.output;
    EXPECT_NE(r.output.find(k.line), std::string::npos) << k.env << "\n" << r.output;
    EXPECT_EQ(r.output.find("crit: recording"), std::string::npos) << k.env << "\n" << r.output;
    EXPECT_FALSE(std::ifstream(out).good()) << k.env;
  }
  std::string bad = dir + "/no-such-folder/crit.bin";
  ChildResult r = guest_run([](Cpu *c) { short_run(c, 5); }, {"KZV_CRIT=2-4", "KZV_CRIT_OUT=" + bad});
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_NE(r.output.find("crit: cannot write " + bad), std::string::npos) << r.output;
}

}  // namespace

namespace {

// Time in each state is counted only while the scheduling trace is on.
// The title's frame loop presents on its own: every present drives the report, the recording
// window and the core-wait lines. Turbo only makes the frames come faster.
TEST(PerPresent, ATimedRunReportsRecordsAndClassifiesEveryFrame) {
  const std::string dir = test_dir("per_present");
  ChildResult r = run_kzv({"--seconds", "2"},
                          {"KZV_NO_LAUNCHER=1", "KZV_GAME_DIR=" KZV_TITLE_DIR, "KZV_GPU=null", "KZV_PROFILE_DIR=" + dir,
                           "KZV_TRACE=sched", "KZV_CRIT=2-5", "KZV_CRIT_OUT", "KZV_CORE_DIAG=1", "KZV_TURBO=on",
                           "KZV_TURBO_SPEED=8"},
                          dir);
  ASSERT_EQ(r.exit_code, 0) << r.output;
  ASSERT_NE(r.output.find("boot: frames "), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("crit: recording frames 2-5\n"), std::string::npos) << r.output;
  CritFile f;
  ASSERT_NO_FATAL_FAILURE(read_crit(slurp(dir + "/crit.bin"), &f));
  EXPECT_NE(r.output.find("crit: " + std::to_string(f.ev.size()) + " events, " + std::to_string(f.rows.size()) +
                          " threads, frames 2-5\n"),
            std::string::npos)
      << r.output;
  std::vector<u64> frames;
  u32 render = 0;
  for (const CritThreadRow &row : f.rows)
    if (row.flags & CRIT_ROW_RENDER) render = row.handle;
  for (const CritEv &e : f.ev) {
    if (e.kind != CRIT_FRAME) continue;
    frames.push_back(e.obj);
    EXPECT_EQ(e.a, render) << "the presenting guest thread";
  }
  EXPECT_NE(render, 0u) << "the title presents on a guest thread";
  EXPECT_EQ(frames, (std::vector<u64>{2, 3, 4, 5}));
  // The first report only starts the count; the next comes 120 presents later.
  EXPECT_TRUE(std::regex_search(r.output, std::regex("sched: frame 121: [0-9.]+ s, cores busy")) ) << r.output;
  EXPECT_NE(r.output.find("sched: render 0x"), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("(render thread is not a guest thread)"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("core-diag: frames 60-119: game "), std::string::npos) << r.output;
}

TEST(StateAccounting, TimeIsCountedPerStateOnlyWithTheTraceOn) {
  in_guest([](Cpu *c) {
    RtThread *me = c->thread;
    auto ns_in = [me](int st) {
      plat_mutex_lock(&G);
      u64 v = me->st_ns[st];
      plat_mutex_unlock(&G);
      return v;
    };
    rt_trace &= ~(u32)RT_TRACE_SCHED;
    svc(c, 0x0B, 20000000);
    EXPECT_EQ(ns_in(S_SLEEP), 0u) << "nothing counted with the trace off";
    rt_trace |= RT_TRACE_SCHED;
    svc(c, 0x0B, 20000000);  // the sleep's interval closes when the thread runs again
    svc(c, 0x0B, 1000000);
    EXPECT_GE(ns_in(S_SLEEP), 20000000u);
    EXPECT_LT(ns_in(S_SLEEP), 2000000000u);
    EXPECT_GT(ns_in(S_RUN), 0u) << "the run between the sleeps";
  });
}

}  // namespace

namespace {

bool has(const std::string &s, const std::string &part) { return s.find(part) != std::string::npos; }

char hex_buf[32];
const char *hex(u64 v) {
  snprintf(hex_buf, sizeof hex_buf, "%#llx", (unsigned long long)v);
  return hex_buf;
}

// The first call only resets; the report then comes every 120 frames with the threads' shares,
// the render thread's longest waits, and counters that start again from zero.
TEST(SchedReport, EveryHundredTwentyFramesWithTheWaitsOfTheRenderThread) {
  ChildResult r = guest_run([](Cpu *c) {
    rt_trace |= RT_TRACE_SCHED;
    kern_sched_report(0);
    u32 me = self_handle(c);
    u32 *word = nullptr;
    u32 h = spawn_lock_waiter(c, &word);
    ASSERT_TRUE(wait_state(c, h, W_LOCK));
    svc(c, 0x0B, 30000000);
    user_unlock(c, word, me);
    ASSERT_TRUE(wait_state(c, h, KERN_STATE_EXITED));
    for (u64 f = 1; f <= 240; ++f) kern_sched_report(f);
    printf("handles %#x %#x\n", me, h);
    fflush(stdout);
  });
  ASSERT_EQ(r.exit_code, 0) << r.output;
  unsigned me = 0, other = 0;
  ASSERT_EQ(sscanf(r.output.c_str() + r.output.find("handles "), "handles %x %x", &me, &other), 2) << r.output;
  const std::string &o = r.output;
  EXPECT_FALSE(has(o, "sched: frame 0:")) << o;
  EXPECT_FALSE(has(o, "sched: frame 119:")) << o;
  size_t first = o.find("sched: frame 120: "), second = o.find("sched: frame 240: ");
  ASSERT_NE(first, std::string::npos) << o;
  ASSERT_NE(second, std::string::npos) << o;
  std::string one = o.substr(first, second - first), two = o.substr(second);
  EXPECT_TRUE(has(one, std::string("sched: render ") + hex(me) + " p44 m")) << one;
  EXPECT_TRUE(has(one, " preempted 0 (main)") && !has(one, "blocks 0 preempted 0 (main)")) << "the main thread's sleeps\n" << one;
  size_t row = one.find(std::string("sched: ") + hex(other) + " p40 m");
  std::string waiter = row == std::string::npos ? "" : one.substr(row, one.find('\n', row) - row);
  EXPECT_TRUE(has(waiter, " lock ") && !has(waiter, " lock 0%")) << "the waiter's time on the lock\n" << one;
  EXPECT_TRUE(has(one, std::string("sched: ") + hex(other) + " p40 m")) << one;
  // The test's own 1 ms polls are sleeps too; on a loaded machine they can add up past the 30 ms
  // sleep and rank before it, so the sleep is looked for among the ranked waits.
  EXPECT_TRUE(std::regex_search(one, std::regex("sched: render wait [0-9]+: sleep on 0x1c9c380: ")))
      << "the 30 ms sleep\n" << one;
  EXPECT_FALSE(has(one, "(render thread is not a guest thread)")) << one;
  EXPECT_TRUE(has(two, "blocks 0 preempted 0 (main)")) << "counters start again\n" << two;
  EXPECT_FALSE(has(two, "sched: render wait 1:")) << "wait tables start again\n" << two;
}

}  // namespace

namespace {

// Core-wait diagnostics.

TEST(CoreDiag, HistogramEdges) {
  const std::pair<u64, int> cases[] = {{0, 0},        {49999, 0},    {50000, 1},    {249999, 1}, {250000, 2},
                                       {999999, 2},   {1000000, 3},  {2000000, 4},  {4000000, 5}, {8000000, 6},
                                       {15999999, 6}, {16000000, 7}, {~0ull, 7}};
  for (const auto &k : cases) EXPECT_EQ(dg_bucket(k.first), k.second) << k.first;
}

struct SplitCase {
  const char *what;
  int cls0;          // the wait's first class
  int pre, host;     // the release was a preemption; the owner was in host code when asked
  u64 kick_ms;       // after the start of the 10 ms wait (0: no request)
  u64 host_end_ms;   // after the start (0: never seen leaving host code)
  u64 want_ms[DG_N]; // the parts booked per class
};

// A finished wait is split at the yield request, and after it by where the owner was.
TEST(CoreDiag, AWaitIsSplitAtTheRequestAndByWhereTheOwnerWas) {
  const SplitCase cases[] = {
      {"released without a request", DG_EQ, 0, 0, 0, 0, {0, 0, 10, 0}},
      {"game owner asked after 4 ms", DG_NOCORE, 1, 0, 4, 0, {6, 0, 0, 4}},
      {"host owner left host code at 7 ms", DG_HOST, 1, 1, 4, 7, {3, 7, 0, 0}},
      {"host owner never seen leaving", DG_HOST, 1, 1, 4, 0, {0, 10, 0, 0}},
      {"request before the wait", DG_GAME, 1, 0, 0, 0, {10, 0, 0, 0}},
  };
  in_guest([&cases](Cpu *) {
    for (const SplitCase &k : cases) {
      dg_test_reset();
      RtThread t{};
      t.handle = 0x77;
      t.prio = 40;
      t.mask = 1;
      plat_mutex_lock(&G);
      u64 now = kern_now_ns();
      u64 since = now - 10000000;
      t.dg_since = since;
      t.dg_cls = k.cls0;
      t.dg_rel = DgRel{k.kick_ms ? since + k.kick_ms * 1000000 : (k.pre ? since - 5000000 : 0),
                       k.host_end_ms ? since + k.host_end_ms * 1000000 : 0, 0, 0, k.host, k.pre, 50, 0x99};
      dg_done(&t);
      plat_mutex_unlock(&G);
      u64 ns[DG_N], n[DG_N];
      dg_test_window(ns, n);
      int dom = 0;
      for (int c = 0; c < DG_N; ++c) {
        // The end of the wait is a little after "now": the last part grows by that much.
        EXPECT_GE(ns[c], k.want_ms[c] * 1000000) << k.what << " class " << dg_name(c);
        EXPECT_LT(ns[c], k.want_ms[c] * 1000000 + 5000000) << k.what << " class " << dg_name(c);
        if (k.want_ms[c] > k.want_ms[dom]) dom = c;
      }
      for (int c = 0; c < DG_N; ++c) EXPECT_EQ(n[c], c == dom ? 1u : 0u) << k.what << " class " << dg_name(c);
      EXPECT_EQ(t.dg_rel.h, 0u) << "the release is forgotten";
    }
  });
}

std::atomic<int> g_owner_running, g_waiter_ran, g_owner_stop, g_hold_for_sample;

// A worse owner holds core 0 in host code and gives it up at a checkpoint 6 ms after a better
// thread asked for it; prints the two handles. With g_hold_for_sample it also holds on until the
// diagnostics sampled it (at most 2 s), since on a loaded machine the waiter may wake from its
// sampling pause only after 6 ms.
void core_wait_run(Cpu *c, bool frames) {
  int away = kern_core_away();
  ASSERT_EQ(away, 1);
  u32 owner = spawn(c, [](Cpu *tc) {
    RtThread *me = tc->thread;
    g_owner_running.store(1);
    u64 seen = 0;
    while (!g_owner_stop.load()) {
      if (load_i(&me->preempt)) {
        u64 now = kern_now_ns();
        if (!seen) seen = now;
        bool sampled = !g_hold_for_sample.load() || dg_test_samples() > 0;
        if ((sampled && now - seen >= 6000000) || now - seen >= 2000000000) {
          kern_checkpoint();
          seen = 0;
        }
      }
    }
  }, 50, 0);
  ASSERT_TRUE(eventually(c, [] { return g_owner_running.load() == 1; }));
  u32 waiter = spawn(c, [](Cpu *) { g_waiter_ran.store(1); }, 30, 0);
  ASSERT_TRUE(eventually(c, [] { return g_waiter_ran.load() == 1; }));
  g_owner_stop.store(1);
  join(c, waiter);
  join(c, owner);
  if (frames) {
    for (u64 f = 0; f < 60; ++f) kern_core_diag_frame(f, f == 0 ? 30000000 : 16000000);
  }
  printf("handles %#x %#x\n", owner, waiter);
  fflush(stdout);
}

std::string line_with(const std::string &o, const std::string &start) {
  size_t at = o.find(start);
  return at == std::string::npos ? "" : o.substr(at, o.find('\n', at) - at);
}

TEST(CoreDiag, AScriptedRunRecordsTheWaitSamplesTheOwnerAndReportsTheFrames) {
  ChildResult r = guest_run([](Cpu *c) {
    g_hold_for_sample.store(1);
    core_wait_run(c, false);
    u64 ns[DG_N], n[DG_N];
    dg_test_window(ns, n);
    EXPECT_GE(ns[DG_HOST], 6000000u) << "the owner was asked while in host code";
    EXPECT_EQ(ns[DG_GAME], 0u);
    EXPECT_GE(n[DG_HOST], 1u);
    for (u64 f = 0; f < 60; ++f) kern_core_diag_frame(f, f == 0 ? 30000000 : 16000000);
  }, {"KZV_CORE_DIAG=1", "KZV_ASYNC_PREEMPT=0"});
  ASSERT_EQ(r.exit_code, 0) << r.output;
  const std::string &o = r.output;
  unsigned owner = 0, waiter = 0;
  ASSERT_NE(o.find("handles "), std::string::npos) << o;
  ASSERT_EQ(sscanf(o.c_str() + o.find("handles "), "handles %x %x", &owner, &waiter), 2) << o;
  EXPECT_TRUE(has(o, "core-diag: on (KZV_CORE_DIAG)")) << o;
  std::string sample = line_with(o, std::string("core-diag: sample owner ") + hex(owner) + " p50 depth ");
  EXPECT_TRUE(has(sample, std::string("(waiter ") + hex(waiter) + " p30, host, ")) << o;
  std::string wait = line_with(o, "core-diag: wait ");
  EXPECT_TRUE(has(wait, std::string(": ") + hex(waiter) + " p30 mask 1; released by " + hex(owner) + " p50 (preempted) at "))
      << o;
  EXPECT_TRUE(has(wait, "(game 0.00 host ")) << wait;
  std::string frame = line_with(o, "core-diag: frame 0: 30.0 ms; core wait game 0.00 host ");
  EXPECT_FALSE(frame.empty()) << "a long frame is reported with its core waits\n" << o;
  EXPECT_FALSE(has(o, "core-diag: frame 1:")) << "a frame of 16 ms is not long\n" << o;
  std::string window = line_with(o, "core-diag: frames 0-59: game 0.000 ms/frame 0 waits [0 0 0 0 0 0 0 0]; host ");
  ASSERT_FALSE(window.empty()) << o;
  EXPECT_TRUE(has(window, "; long frames 1 (game wait > 1 ms in 0); SVC 0x36 0 (flag set 0)")) << window;
  // The owners are listed by their share; on a loaded machine other waits of the run may rank
  // before the owner that was asked to give up its core.
  std::string owners = line_with(o, "core-diag: owners (ms/frame): ");
  EXPECT_TRUE(has(owners, std::string(" ") + hex(owner) + " p50 host ")) << o;
}

TEST(CoreDiag, NothingIsRecordedWhenOff) {
  for (const char *env : {"KZV_CORE_DIAG=", "KZV_CORE_DIAG=0", "KZV_ASYNC_PREEMPT=0"}) {
    ChildResult r = guest_run([](Cpu *c) {
      core_wait_run(c, true);
      u64 ns[DG_N], n[DG_N];
      dg_test_window(ns, n);
      for (int k = 0; k < DG_N; ++k) {
        EXPECT_EQ(ns[k], 0u) << dg_name(k);
        EXPECT_EQ(n[k], 0u) << dg_name(k);
      }
      EXPECT_EQ(c->thread->dg_since, 0u);
    }, {env, "KZV_ASYNC_PREEMPT=0"});
    ASSERT_EQ(r.exit_code, 0) << env << "\n" << r.output;
    EXPECT_FALSE(has(r.output, "core-diag:")) << env << "\n" << r.output;
  }
}

// Every 600th frame the asynchronous preemption summary, only when it is on.
TEST(CoreDiag, ThePreemptionSummaryComesEverySixHundredFramesWhenPreemptionIsOn) {
  for (bool on : {true, false}) {
    ChildResult r = guest_run([on](Cpu *) {
      if (on) {
        static const u64 addrs[] = {0x90000000ull, 0x90000004ull};
        static const GuestFn fns[] = {ap_spin, ap_spin_end};
        RtModule m = {"spin", 0x90000000ull, 8, addrs, fns, 2};
        kern_ap_test_decide(&m, 1);
      }
      for (u64 f = 0; f <= 1200; ++f) kern_core_diag_frame(f, 16000000);
    });
    ASSERT_EQ(r.exit_code, 0) << r.output;
    const std::string &o = r.output;
    const char *tail = ": asynchronous preemption: 0 interrupted, 0 cores given up there; refused: 0 in a host call, 0 "
                       "outside game code, 0 preemption disabled, 0 failed; 0 waits ended in the first spin; SVC 0x36 0";
    EXPECT_EQ(has(o, std::string("kernel: frame 600") + tail), on) << o;
    EXPECT_EQ(has(o, std::string("kernel: frame 1200") + tail), on) << o;
    EXPECT_FALSE(has(o, "kernel: frame 0:")) << o;
    EXPECT_FALSE(has(o, "kernel: frame 599:")) << o;
    EXPECT_FALSE(has(o, "core-diag:")) << "core diagnostics stay off\n" << o;
  }
}

}  // namespace
