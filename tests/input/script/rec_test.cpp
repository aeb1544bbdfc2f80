#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "core/base/host.h"
#include "platform/plat_file.h"
#include "tests/input/script/script_test_util.h"
#include "tests/support/child.h"

namespace {

const char kHeader[] =
    "# Recorded input (KZV_INPUT_RECORD); frame = 60 Hz ticks of game time, @ms = world clock.\n";

class Rec : public ScriptTest {
 protected:
  void SetUp() override {
    ScriptTest::SetUp();
    path = dir + "/rec.txt";
    cfg_set("KZV_INPUT_RECORD", path.c_str());
  }
  // Player 0's read at tick t (world time w) with these buttons and sticks.
  void feed(uint64_t t, int64_t w, uint64_t b, int32_t lx = 0, int32_t ly = 0, int32_t rx = 0, int32_t ry = 0) {
    ScriptClock::tick = t;
    ScriptClock::world = w;
    int32_t sl[2] = {lx, ly}, sr[2] = {rx, ry};
    plat_mutex_lock(&input_lock);
    rec_apply(b, sl, sr);
    plat_mutex_unlock(&input_lock);
  }
  std::string body() {
    std::string s = slurp(path);
    EXPECT_EQ(s.compare(0, sizeof kHeader - 1, kHeader), 0) << s;
    return s.size() >= sizeof kHeader - 1 ? s.substr(sizeof kHeader - 1) : s;
  }
  std::string path;
};

constexpr uint64_t A = 1u << 0, B = 1u << 1;

TEST_F(Rec, OpensWithTheHeader) {
  BindLog log;
  feed(0, -1, 0);
  EXPECT_EQ(sizeof kHeader - 1, 90u);
  EXPECT_EQ(slurp(path), kHeader);
  EXPECT_EQ(log.lines, std::vector<std::string>{"input: recording to " + path});
}

TEST_F(Rec, ButtonsByTicksThenByTheWorldClock) {
  struct {
    uint64_t t;
    int64_t w;
    uint64_t b;
  } reads[] = {
      {5, -1, A},      {6, -1, A},     {7, -1, A | B},  {8, -1, B},   // A 5..7
      {9, -1, B},      {10, 0, B},     {11, 16600, B},  {12, 33200, 0},  // B over the clock's start
      {13, 49800, A},  {14, 49800, 0},                                     // no later world time
      {15, 66400, A},  {16, -5, 0},                                        // the clock went back
  };
  for (auto &r : reads) feed(r.t, r.w, r.b);
  EXPECT_EQ(body(),
            "5 A 3\n"
            "7 B 3\n"
            "@0.0 B 33.2\n"
            "@49.8 A 1.0\n"
            "15 A 1\n");
}

// What is let go of in the read where the world clock starts ends there, in ticks only.
TEST_F(Rec, ReleasedWhereTheClockStarts) {
  feed(5, -1, A | B, 0, 9000);
  feed(6, -1, A | B, 0, 9000);
  feed(7, 0, B);
  feed(8, 16600, 0);
  EXPECT_EQ(body(),
            "5 A 2\n"
            "5 B 2\n"
            "5 LSTICK 0 9000 2\n"
            "@0.0 B 16.6\n");
}

// A stick drifting by 1000 at a time writes nothing until it is more than 2048 from the segment.
TEST_F(Rec, StickSegments) {
  feed(9, -1, 0);
  int32_t xs[] = {1000, 2000, 3000, 4000, 3000, 2000, 0, -5, -5};
  for (int i = 0; i < 9; i++) feed(10 + (uint64_t)i, -1, 0, xs[i], 0, 0, i >= 7 ? -40000 : 0);
  feed(19, -1, 0);
  EXPECT_EQ(body(),
            "10 LSTICK 1000 0 3\n"
            "13 LSTICK 4000 0 3\n"
            "17 LSTICK -5 0 2\n"  // (0, 0) ends a segment; a move away from it starts one
            "17 RSTICK 0 -40000 2\n");
}

TEST_F(Rec, OffWhenUnsetOrUnopenable) {
  cfg_set("KZV_INPUT_RECORD", "");
  BindLog log;
  feed(1, -1, A);
  feed(2, -1, 0);
  rec_flush_all();
  EXPECT_FALSE(plat_file_exists(path.c_str()));
  rec_test_reset();
  std::string bad = dir + "/no/such/folder/rec.txt";
  cfg_set("KZV_INPUT_RECORD", bad.c_str());
  feed(3, -1, A);
  feed(4, -1, 0);
  EXPECT_EQ(log.lines, std::vector<std::string>{"input: cannot open KZV_INPUT_RECORD " + bad});
}

// A pipe named as the recording is refused at the first read with the line, and that read (which
// holds the input lock) never waits for a reader to come. Run in a child that an alarm ends if
// it blocks.
TEST_F(Rec, APipeIsRefusedWithoutWaiting) {
  const std::string fifo = dir + "/rec.fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  cfg_set("KZV_INPUT_RECORD", fifo.c_str());
  ChildResult r = run_in_child([&] {
    alarm(30);
    BindLog log;
    feed(1, -1, A);
    _exit(log.lines == std::vector<std::string>{"input: cannot open KZV_INPUT_RECORD " + fifo} ? 0 : 1);
  });
  EXPECT_NE(r.signal, SIGALRM) << "the first read waited on the pipe";
  EXPECT_EQ(r.exit_code, 0) << r.output;
}

// At the end held presses are written with the current tick counted, and nothing after.
TEST_F(Rec, FinalFlush) {
  feed(5, -1, A, 100, 9000);
  feed(8, -1, A, 100, 9000);
  ScriptClock::tick = 9;
  rec_flush_all();
  feed(9, -1, 0);
  rec_flush_all();
  EXPECT_EQ(body(), "5 A 5\n5 LSTICK 100 9000 5\n");

  rec_test_reset();
  feed(20, 1000, B);
  feed(21, 17600, B);
  rec_flush_all();
  EXPECT_EQ(body(), "@1.0 B 33.3\n");
}

// The final flush takes the input lock: it must not write while a read holds it.
TEST_F(Rec, FinalFlushWaitsForTheInputLock) {
  feed(5, -1, A);
  const std::string before = slurp(path);
  std::atomic<int> started{0}, done{0};
  plat_mutex_lock(&input_lock);
  std::thread t([&] {
    started = 1;
    rec_flush_all();
    done = 1;
  });
  while (!started) std::this_thread::yield();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(done.load(), 0);
  EXPECT_EQ(slurp(path), before);
  plat_mutex_unlock(&input_lock);
  t.join();
  EXPECT_EQ(body(), "5 A 1\n");
}

// A normal end of the program runs the final flush.
TEST_F(Rec, NormalEndFlushes) {
  ChildResult r = run_in_child([&] {
    feed(5, -1, A);
    ScriptClock::tick = 7;
    rt_exit_run();
  });
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(body(), "5 A 3\n");
}

// Readers of every player, phase reports, injections and the final flush at once.
TEST_F(Rec, ConcurrentReadsAndFlush) {
  std::string script = file("s.txt", "0 A 5\n3 LSTICK 9000 9000 7\np2 1 B 3\n@1 X 2\n");
  cfg_set("KZV_INPUT_SCRIPT", script.c_str());
  std::atomic<int> stop{0};
  std::vector<std::thread> ts;
  for (int p = 0; p < 4; p++)
    ts.emplace_back([&, p] {
      for (int i = 0; i < 2000 && !stop; i++) {
        read_player(p, p == 0);
        if (p == 0) ScriptClock::tick++;
      }
    });
  ts.emplace_back([&] {
    for (int i = 0; i < 200; i++) {
      input_script_phase("Race");
      input_script_inject("Race+1 Y 2");
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  rec_flush_all();
  stop = 1;
  for (auto &t : ts) t.join();
  EXPECT_GE(script_test_count(), 4);
}

}  // namespace
