// The profiler running in this process: a burn function of known cost on the thread taken as
// the guest main thread, slow presents, the write point and threads that sleep, wait and read
// pipes while they are sampled.
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/diag/prof_sampler_run_int.h"
#include "platform/plat_clock.h"
#include "platform/plat_fd.h"
#include "platform/plat_sys.h"
#include "platform/plat_thread.h"
#include "tests/support/child.h"

// The burn function and its caller each live in a section of their own, whose bounds the linker
// gives, so that a sampled address can be told to lie inside one of them.
extern "C" char __start_kzv_prof_burn[], __stop_kzv_prof_burn[];
extern "C" char __start_kzv_prof_burn_caller[], __stop_kzv_prof_burn_caller[];

namespace {

std::atomic<u64> burn_sink;

// About n steps of arithmetic; it keeps a frame of its own (taking its frame address needs one)
// so that a walk from it reaches its caller whatever the build's frame-pointer setting.
__attribute__((noinline, section("kzv_prof_burn"))) u64 burn(u64 n) {
  asm volatile("" ::"r"(__builtin_frame_address(0)));
  u64 x = n;
  for (u64 i = 0; i < n; ++i) {
    x = x * 6364136223846793005ull + 1442695040888963407ull;
    asm volatile("" : "+r"(x));
  }
  return x;
}

// Burns until ns of wall time have passed.
__attribute__((noinline, section("kzv_prof_burn_caller"))) void burn_for(u64 ns) {
  asm volatile("" ::"r"(__builtin_frame_address(0)));
  const u64 end = plat_now_ns() + ns;
  u64 x = 0;
  while (plat_now_ns() < end) x += burn(200000);
  burn_sink += x;
}

bool in(u64 a, const char *lo, const char *hi) { return a >= (u64)(uintptr_t)lo && a < (u64)(uintptr_t)hi; }
bool in_burn(u64 a) { return in(a, __start_kzv_prof_burn, __stop_kzv_prof_burn); }
bool in_caller(u64 a) { return in(a, __start_kzv_prof_burn_caller, __stop_kzv_prof_burn_caller); }

u32 my_tid() { return (u32)syscall(SYS_gettid); }

void set_main(u32 tid) { __atomic_store_n(&prof_main_tid, tid, __ATOMIC_RELAXED); }

bool eventually(const std::function<bool()> &cond, u64 limit_ms = 30000) {
  const u64 end = plat_now_ns() + limit_ms * 1000000ull;
  while (!cond()) {
    if (plat_now_ns() > end) return false;
    plat_sleep_ms(1);
  }
  return true;
}

const char *const kKeys[] = {"KZV_PROFILE",       "KZV_PROFILE_RENDER", "KZV_PROFILE_MAIN", "KZV_PROFILE_REPLAY",
                             "KZV_PROFILE_ROLES", "KZV_PROFILE_CHAINS", "KZV_PROFILE_SLOW", "KZV_PROFILE_AT",
                             "KZV_PROFILE_FRAMES"};

struct Profile {
  std::vector<std::string> lines;
  struct Rip {
    u64 addr, n;
    u32 role;
  };
  std::vector<Rip> rips;
  std::vector<std::pair<u64, std::vector<u64>>> stacks;
  std::map<u32, u64> thread_n;
  u64 samples = 0;
};

std::string slurp(const std::string &path) {
  std::ifstream f(path);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

Profile parse(const std::string &path) {
  Profile p;
  std::istringstream in(slurp(path));
  std::string line;
  while (std::getline(in, line)) {
    p.lines.push_back(line);
    std::istringstream ls(line);
    std::string word;
    ls >> word;
    if (word == "rip") {
      Profile::Rip r{};
      ls >> std::hex >> r.addr >> std::dec >> r.n >> r.role;
      p.rips.push_back(r);
    } else if (word == "stack") {
      u64 n, a;
      ls >> n;
      std::vector<u64> addrs;
      while (ls >> std::hex >> a) addrs.push_back(a);
      p.stacks.push_back({n, addrs});
    } else if (word == "thread") {
      u32 tid;
      u64 n;
      ls >> tid >> n;
      p.thread_n[tid] = n;
    } else if (word == "samples") {
      ls >> p.samples;
    }
  }
  return p;
}

class ProfRun : public testing::Test {
 protected:
  void SetUp() override {
    prof_sampler_test_reset();
    for (const char *k : kKeys) unsetenv(k);
    dir = test_dir("prof_run");
    out = dir + "/profile.txt";
    setenv("KZV_PROFILE", out.c_str(), 1);
  }
  void TearDown() override {
    prof_sampler_test_reset();
    for (const char *k : kKeys) unsetenv(k);
    set_main(0);
  }
  std::string dir, out;
};

// A thread taken as the guest main thread that burns until told to stop.
struct Burner {
  std::atomic<u32> tid{0};
  std::atomic<int> quit{0};
  std::thread t;
  void start() {
    t = std::thread([this] {
      tid = my_tid();
      set_main(tid);
      while (!quit) burn_for(10000000);
    });
    ASSERT_TRUE(eventually([this] { return tid.load() != 0; }));
  }
  void stop() {
    quit = 1;
    if (t.joinable()) t.join();
  }
  ~Burner() { stop(); }
};

TEST_F(ProfRun, TheBurnFunctionTopsTheMainThreadAndItsStacksReachItsCaller) {
  // Only the main role is sampled, so that every sample counted is one of the burning thread.
  setenv("KZV_PROFILE_MAIN", "1", 1);
  ASSERT_EQ(prof_sampler_start(), 1);
  std::atomic<u32> tid{0};
  // Burns until the sampler has taken enough samples (a busy machine gives it fewer ticks).
  // It stays until the profile is written, so that the profile still lists it.
  std::atomic<int> burnt{0}, release{0};
  std::thread main_role([&] {
    tid = my_tid();
    set_main(tid);
    const u64 give_up = plat_now_ns() + 60000000000ull;
    do burn_for(100000000);
    while (prof_shared.samples.load() < 200 && plat_now_ns() < give_up);
    burnt = 1;
    while (!release) plat_sleep_ms(1);
  });
  ASSERT_TRUE(eventually([&] { return burnt.load() != 0; }, 120000));
  prof_sampler_write();
  release = 1;
  main_role.join();
  const Profile p = parse(out);
  ASSERT_GE(p.lines.size(), 6u);
  EXPECT_EQ(p.lines[0], "kzv-prof 1");
  char base[64];
  snprintf(base, sizeof base, "base %llx", (unsigned long long)plat_exe_base());
  EXPECT_EQ(p.lines[1], base);
  EXPECT_EQ(p.lines[2], "period_us 1000");
  EXPECT_GT(p.samples, 150u);
  ASSERT_TRUE(p.thread_n.count(tid.load()));
  EXPECT_GT(p.thread_n.at(tid.load()), 150u);

  const Profile::Rip *top = nullptr;
  for (const Profile::Rip &r : p.rips)
    if (r.role == PROF_ROLE_MAIN) {
      top = &r;  // the list is most frequent first
      break;
    }
  ASSERT_NE(top, nullptr) << "no sample of the main role";
  EXPECT_TRUE(in_burn(top->addr)) << std::hex << top->addr;

  u64 in_burn_stacks = 0, reaching_caller = 0;
  for (const auto &[n, addrs] : p.stacks) {
    if (addrs.empty() || !in_burn(addrs[0])) continue;
    in_burn_stacks += n;
    if (addrs.size() >= 2 && in_caller(addrs[1])) reaching_caller += n;
  }
  EXPECT_GT(in_burn_stacks, 20u);
  EXPECT_GT(reaching_caller, in_burn_stacks * 9 / 10) << "stacks that start in burn go on in its caller";
}

TEST_F(ProfRun, RoleFiltersAndTheFrameWindowChooseWhatIsSampled) {
  struct Case {
    const char *key, *value;
    bool only_main;  // every sample is of the main role
    bool none;       // nothing sampled at all
  } cases[] = {
      {"KZV_PROFILE_MAIN", "1", true, false},
      {"KZV_PROFILE_ROLES", "1", true, false},     // the only role thread here is the main one
      {"KZV_PROFILE_RENDER", "1", false, true},    // no thread presents
      {"KZV_PROFILE_FRAMES", "100-200", false, true},  // present 100 never comes
  };
  for (const Case &c : cases) {
    prof_sampler_test_reset();
    setenv(c.key, c.value, 1);
    Burner b;
    b.start();
    ASSERT_EQ(prof_sampler_start(), 1);
    prof_sampler_frame(1, plat_now_ns(), 0);
    plat_sleep_ms(150);
    if (!c.none) EXPECT_TRUE(eventually([] { return prof_shared.samples.load() >= 30; })) << c.key;
    prof_sampler_write();
    b.stop();
    unsetenv(c.key);
    const Profile p = parse(out);
    if (c.none) {
      EXPECT_EQ(p.samples, 0u) << c.key;
      EXPECT_TRUE(p.rips.empty()) << c.key;
      continue;
    }
    EXPECT_GT(p.samples, 10u) << c.key;
    for (const Profile::Rip &r : p.rips) EXPECT_EQ(r.role, PROF_ROLE_MAIN) << c.key;
    for (const auto &[tid, n] : p.thread_n)
      if (tid != b.tid.load()) EXPECT_EQ(n, 0u) << c.key << " thread " << tid;
  }
}

TEST_F(ProfRun, ASlowPresentGetsAFileOfItsWindowWithIdleThreadsAtTheirLastStack) {
  setenv("KZV_PROFILE_SLOW", "10", 1);
  PlatEvent idle_ev;
  plat_event_init(&idle_ev, 0, 0);
  std::atomic<u32> idle_tid{0};
  std::thread idle([&] {
    idle_tid = my_tid();
    plat_event_wait(&idle_ev);
  });
  ASSERT_TRUE(eventually([&] { return idle_tid.load() != 0; }));
  Burner b;
  b.start();
  ASSERT_EQ(prof_sampler_start(), 1);
  plat_sleep_ms(30);
  const u64 t1 = plat_now_ns();
  prof_sampler_frame(1, t1, 0);
  plat_sleep_ms(150);
  const u64 t2 = plat_now_ns();
  prof_sampler_frame(2, t2, t2 - t1);
  const std::string slow = out + ".f2";
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(slow); }));
  ASSERT_TRUE(eventually([&] { return prof_shared.dump_hi.load() == 0; }));
  const std::vector<std::string> lines = parse(slow).lines;
  ASSERT_GE(lines.size(), 5u);
  EXPECT_EQ(lines[0], "kzv-prof 1");
  char want[128];
  snprintf(want, sizeof want, "frame 2 interval_ms %.1f", (double)(t2 - t1) / 1e6);
  EXPECT_EQ(lines[3], want);
  snprintf(want, sizeof want, "main %u render 0 replay 0", b.tid.load());
  EXPECT_EQ(lines[4], want);
  int stack1 = 0, burner = 0, idle_lines = 0;
  const double window_ms = (double)(t2 - t1) / 1e6 + 20;
  for (const std::string &l : lines) {
    stack1 += l.rfind("stack 1 ", 0) == 0;
    unsigned tid;
    double at;
    if (sscanf(l.c_str(), "tstack %u %lf", &tid, &at) == 2) {
      EXPECT_GE(at, 0.0) << l;
      EXPECT_LE(at, window_ms) << l;
      burner += tid == b.tid.load();
      idle_lines += tid == idle_tid.load();
    }
  }
  // How many ticks land in the window depends on how busy the machine is: each kind is there.
  EXPECT_GE(burner, 1);
  EXPECT_GE(idle_lines, 1) << "the waiting thread is listed with its last stack";
  EXPECT_EQ(stack1, burner + idle_lines + [&] {
    int other = 0;
    for (const std::string &l : lines) {
      unsigned tid;
      double at;
      if (sscanf(l.c_str(), "tstack %u %lf", &tid, &at) == 2 && tid != b.tid.load() && tid != idle_tid.load()) ++other;
    }
    return other;
  }()) << "one stack line per timed sample";

  const u64 now = prof_shared.samples.load();
  EXPECT_TRUE(eventually([now] { return prof_shared.samples.load() >= now + 60; }));
  prof_sampler_write();
  b.stop();
  plat_event_set(&idle_ev);
  idle.join();
  const Profile p = parse(out);
  ASSERT_TRUE(p.thread_n.count(idle_tid.load()));
  // A thread that does not run is not sampled again. Its processor time still moves a little
  // with each stop it answers, and on a busy virtual machine the time its processor was taken
  // from it can be charged to it too, now and then past the idle limit: such ticks stay rare.
  const u64 idle_n = p.thread_n.at(idle_tid.load()), busy_n = p.thread_n.at(b.tid.load());
  EXPECT_LE(idle_n, std::max<u64>(3, busy_n / 8)) << "a thread that does not run is not sampled again (busy " << busy_n << ")";
  EXPECT_GT(busy_n, 4 * idle_n) << "the busy thread is sampled again and again";
}

TEST_F(ProfRun, SixtyFourSlowFramesAtMost) {
  setenv("KZV_PROFILE_SLOW", "1", 1);
  ASSERT_EQ(prof_sampler_start(), 1);
  for (u64 f = 1; f <= PROF_SLOW_FILES + 1; ++f) {
    prof_sampler_frame(f, plat_now_ns(), 2000000);
    ASSERT_TRUE(eventually([] { return prof_shared.dump_hi.load() == 0; })) << f;
  }
  EXPECT_EQ(prof_sampler_test_slow_files(), PROF_SLOW_FILES);
  EXPECT_TRUE(std::filesystem::exists(out + ".f64"));
  EXPECT_FALSE(std::filesystem::exists(out + ".f65"));
  prof_sampler_frame(66, plat_now_ns(), 500000);
  EXPECT_EQ(prof_shared.dump_hi.load(), 0u) << "a present below the threshold asks nothing";
}

TEST_F(ProfRun, TheWritePointWritesOnceAndTheEndWritesNothingMore) {
  setenv("KZV_PROFILE_AT", "3", 1);
  ASSERT_EQ(prof_sampler_start(), 1);
  prof_sampler_frame(1, plat_now_ns(), 0);
  prof_sampler_frame(2, plat_now_ns(), 1000000);
  EXPECT_FALSE(std::filesystem::exists(out));
  prof_sampler_frame(3, plat_now_ns(), 1000000);
  ASSERT_TRUE(std::filesystem::exists(out));
  std::filesystem::remove(out);
  prof_sampler_write();
  prof_sampler_frame(4, plat_now_ns(), 1000000);
  EXPECT_FALSE(std::filesystem::exists(out));
}

TEST_F(ProfRun, AnUnwritablePathIsLoggedAndNothingElseHappens) {
  setenv("KZV_PROFILE", (dir + "/no/such/folder/p.txt").c_str(), 1);
  ASSERT_EQ(prof_sampler_start(), 1);
  prof_sampler_write();
  EXPECT_FALSE(std::filesystem::exists(dir + "/no"));
  unsetenv("KZV_PROFILE");
  prof_sampler_test_reset();
  EXPECT_EQ(prof_sampler_start(), 0) << "without KZV_PROFILE no profiler runs";
  prof_sampler_frame(1, plat_now_ns(), 0);
  prof_sampler_write();
}

TEST_F(ProfRun, AtMost512ThreadsAreSampled) {
  constexpr int EXTRA = PROF_THREADS + 8;
  PlatEvent go;
  plat_event_init(&go, 1, 0);
  std::atomic<int> started{0};
  std::vector<std::thread> ts;
  for (int i = 0; i < EXTRA; ++i)
    ts.emplace_back([&] {
      ++started;
      plat_event_wait(&go);
    });
  ASSERT_TRUE(eventually([&] { return started.load() == EXTRA; }));
  ASSERT_EQ(prof_sampler_start(), 1);
  plat_sleep_ms(50);
  prof_sampler_write();
  plat_event_set(&go);
  for (std::thread &t : ts) t.join();
  const Profile p = parse(out);
  EXPECT_EQ(p.thread_n.size(), (size_t)PROF_THREADS);
  EXPECT_GT(p.samples, 0u);
}

// Every thread below is stopped about once a millisecond while it sleeps, waits or reads: each
// must come back when its time is up, not earlier with an interrupted call, and not much later
// because an interrupted wait started over.
TEST_F(ProfRun, SampledThreadsThatSleepWaitOrReadPipesWakeOnTime) {
  setenv("KZV_PROFILE_CHAINS", "1", 1);
  constexpr u64 WAIT_NS = 300000000;
  constexpr u64 LATE_NS = 10000000000ull;  // far beyond any scheduling delay; a restart loop never ends
  int quiet[2], fed[2];
  ASSERT_EQ(pipe(quiet), 0);
  ASSERT_EQ(pipe(fed), 0);
  PlatEvent ev;
  plat_event_init(&ev, 0, 0);
  PlatMutex mu{};
  PlatCond cv{};
  struct Result {
    std::atomic<u32> tid{0};
    std::atomic<u64> ns{0};
    std::atomic<long> value{-100};
  } sleep_r, wait_r, cond_r, poll_r, read_r;
  ASSERT_EQ(prof_sampler_start(), 1);
  // The threads stay until the profile is written, so that it still lists them.
  std::atomic<int> release{0};
  auto timed = [&release](Result &r, const std::function<long()> &fn) {
    return std::thread([&r, &release, fn] {
      r.tid = my_tid();
      plat_sleep_ms(100);  // listed by the sampler before the measured call
      const u64 t0 = plat_now_ns();
      r.value = fn();
      r.ns = plat_now_ns() - t0;
      while (!release.load()) plat_sleep_ms(1);
    });
  };
  std::vector<std::thread> ts;
  ts.push_back(timed(sleep_r, [] {
    plat_sleep_ms(WAIT_NS / 1000000);
    return 0L;
  }));
  ts.push_back(timed(wait_r, [&] { return (long)plat_event_wait_ns(&ev, WAIT_NS); }));
  ts.push_back(timed(cond_r, [&]() NO_THREAD_SAFETY_ANALYSIS {
    plat_mutex_lock(&mu);
    const u64 end = plat_now_ns() + WAIT_NS;
    long woke = 0;
    while (plat_now_ns() < end) woke += plat_cond_wait_ns(&cv, &mu, end - plat_now_ns());
    plat_mutex_unlock(&mu);
    return woke;
  }));
  ts.push_back(timed(poll_r, [&] {
    int ready = 0;
    return (long)plat_fd_wait(&quiet[0], 1, (int)(WAIT_NS / 1000000), &ready);
  }));
  ts.push_back(timed(read_r, [&] {
    char c = 0;
    const ssize_t n = read(fed[0], &c, 1);
    return n == 1 ? (long)c : (long)-errno;
  }));
  plat_sleep_ms(100 + WAIT_NS / 1000000);
  ASSERT_EQ(write(fed[1], "k", 1), 1);
  for (Result *r : {&sleep_r, &wait_r, &cond_r, &poll_r, &read_r})
    ASSERT_TRUE(eventually([r] { return r->ns.load() != 0; }));
  prof_sampler_write();
  release = 1;
  for (std::thread &t : ts) t.join();

  EXPECT_GE(sleep_r.ns.load(), WAIT_NS);
  EXPECT_EQ(wait_r.value.load(), 0) << "the event was never set";
  EXPECT_GE(wait_r.ns.load(), WAIT_NS);
  EXPECT_GE(cond_r.ns.load(), WAIT_NS);
  EXPECT_EQ(poll_r.value.load(), 0) << "nothing was written into that pipe";
  EXPECT_GE(poll_r.ns.load(), WAIT_NS - 1000000) << "whole milliseconds";
  EXPECT_EQ(read_r.value.load(), 'k') << "the read came back with an error instead of the byte";
  for (Result *r : {&sleep_r, &wait_r, &cond_r, &poll_r, &read_r}) EXPECT_LT(r->ns.load(), LATE_NS);
  const Profile p = parse(out);
  for (Result *r : {&sleep_r, &wait_r, &cond_r, &poll_r, &read_r}) {
    ASSERT_TRUE(p.thread_n.count(r->tid.load())) << r->tid.load();
    EXPECT_GT(p.thread_n.at(r->tid.load()), 5u) << "it was stopped again and again";
  }
  for (int fd : {quiet[0], quiet[1], fed[0], fed[1]}) close(fd);
}

}  // namespace
