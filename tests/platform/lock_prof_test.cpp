// The lock profiler decides once per process, from KZV_LOCK_PROF, at the first contended lock.
// Each case therefore runs this test program again with the variable set: a static
// constructor sees KZV_TEST_LOCK_PROF_CHILD, plays two threads fighting over one lock, prints
// the reports and ends the process before any test runs.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>

#include "platform/platform.h"
#include "tests/platform/thread_test_util.h"

namespace {

PlatMutex pm;
std::atomic<u32> other_tid, main_tid;
std::atomic<int> other_waits, other_holds, main_waits;

void *site(u64 off) { return reinterpret_cast<void *>(plat_exe_base() + off); }

// Waits for pm at site 0x1000 (while main holds it), then holds it while main waits at 0x2000.
void other(void *) {
  other_tid = test_tid();
  other_waits = 1;
  plat_mutex_lock_from(&pm, site(0x1000));
  other_holds = 1;
  eventually([] { return main_waits.load() != 0; });
  eventually_asleep(main_tid.load());
  plat_mutex_unlock(&pm);
}

void fight() {
  other_waits = other_holds = main_waits = 0;
  main_tid = test_tid();
  plat_mutex_lock_from(&pm, site(0x2000));
  PlatThread *t = plat_thread_new(other, nullptr, "other");
  eventually([] { return other_waits.load() != 0; });
  eventually_asleep(other_tid.load());
  plat_mutex_unlock(&pm);
  eventually([] { return other_holds.load() != 0; });
  main_waits = 1;
  plat_mutex_lock_from(&pm, site(0x2000));
  plat_mutex_unlock(&pm);
  plat_thread_join(t);
}

void print_report(const char *tag, int holds, size_t size) {
  char buf[1024];
  int n = plat_lock_report(holds, buf, size);
  printf("%s %d %zu|%s\n", tag, n, strlen(buf), buf);
}

__attribute__((constructor)) void child_main() {
  if (!getenv("KZV_TEST_LOCK_PROF_CHILD")) return;
  fight();
  print_report("WAITS", 0, 1024);
  print_report("HOLDS", 1, 1024);
  print_report("AFTER", 0, 1024);
  fight();
  print_report("SMALL", 0, 12);
  print_report("RESET", 0, 1024);
  fflush(stdout);
  _exit(0);
}

// The line of one tag: count, length and text.
struct Line {
  int n = -1;
  size_t len = 0;
  std::string text;
};

Line line_of(const std::string &out, const std::string &tag) {
  Line l;
  size_t p = out.find(tag + " ");
  if (p == std::string::npos) return l;
  size_t e = out.find('\n', p);
  std::string s = out.substr(p + tag.size() + 1, e - p - tag.size() - 1);
  sscanf(s.c_str(), "%d %zu", &l.n, &l.len);
  l.text = s.substr(s.find('|') + 1);
  return l;
}

std::string run_child(const char *env) {
  char exe[4096];
  ssize_t k = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (k <= 0) return "";
  exe[k] = 0;
  std::string cmd = std::string("env -u KZV_LOCK_PROF KZV_TEST_LOCK_PROF_CHILD=1 ") + env + " '" +
                    exe + "' 2>&1";
  FILE *f = popen(cmd.c_str(), "r");
  if (!f) return "";
  std::string out;
  char buf[4096];
  while (size_t n = fread(buf, 1, sizeof buf, f)) out.append(buf, n);
  pclose(f);
  return out;
}

size_t count_of(const std::string &s, const std::string &what) {
  size_t n = 0;
  for (size_t p = s.find(what); p != std::string::npos; p = s.find(what, p + 1)) n++;
  return n;
}

TEST(LockProfiler, OnlyAValueNotStartingWithZeroTurnsItOn) {
  for (const char *env : {"KZV_LOCK_PROF=0", "KZV_LOCK_PROF=", "KZV_LOCK_PROF=00", ""}) {
    std::string out = run_child(env);
    for (const char *tag : {"WAITS", "HOLDS", "SMALL"}) {
      Line l = line_of(out, tag);
      EXPECT_EQ(l.n, 0) << env << " " << tag << "\n" << out;
      EXPECT_EQ(l.text, "") << env << " " << tag;
    }
  }
}

TEST(LockProfiler, ReportsWaitsPerCallSiteAndHoldsOthersSleptOn) {
  std::string out = run_child("KZV_LOCK_PROF=1");

  Line waits = line_of(out, "WAITS");
  ASSERT_GT(waits.n, 0) << out;
  EXPECT_EQ((size_t)waits.n, waits.len) << "the count is what was written";
  EXPECT_EQ(waits.text.rfind(" exe+0x", 0), 0u) << "no separator before the first item";
  EXPECT_EQ(count_of(waits.text, ";"), 1u) << waits.text;
  EXPECT_EQ(count_of(waits.text, " from exe+0x1000 "), 1u) << waits.text;
  EXPECT_EQ(count_of(waits.text, " from exe+0x2000 "), 1u) << waits.text;
  EXPECT_EQ(count_of(waits.text, " ms (1)"), 2u) << waits.text;

  Line holds = line_of(out, "HOLDS");
  EXPECT_EQ((size_t)holds.n, holds.len);
  EXPECT_EQ(holds.text.rfind(" exe+0x", 0), 0u) << holds.text;
  EXPECT_EQ(count_of(holds.text, " from exe+0x1000 "), 1u) << "the hold main slept on";
  EXPECT_EQ(count_of(holds.text, " from exe+0x2000 "), 0u) << "nobody waited for main's hold";

  EXPECT_EQ(line_of(out, "AFTER").n, 0) << "a report resets the totals";

  // A buffer too small: the count is the 11 bytes that fit, and the rows are reset all the same.
  Line small = line_of(out, "SMALL");
  EXPECT_EQ(small.n, 11);
  EXPECT_EQ(small.len, 11u);
  EXPECT_EQ(line_of(out, "RESET").n, 0);
}

}  // namespace
