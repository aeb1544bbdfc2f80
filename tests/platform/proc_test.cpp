#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/platform.h"
#include "tests/support/child.h"

namespace {

// When this test binary is started again by plat_run_self, it acts the child before any test
// runs and never reaches them.
__attribute__((constructor)) void act_as_child() {
  const char *c = getenv("KZV_TEST_SELF_CHILD");
  if (!c) return;
  if (strcmp(c, "hang") == 0) {
    for (;;) pause();
  }
  // Says a line, closes its output and goes on running: "quiet" for 60 s, "quiet-brief" for
  // 100 ms; then it exits with 4.
  if (strncmp(c, "quiet", 5) == 0) {
    printf("about to go quiet\n");
    fflush(stdout);
    close(1);
    close(2);
    usleep(strcmp(c, "quiet") == 0 ? 60000000 : 100000);
    _exit(4);
  }
  // Exits with 5 at once, leaving behind a process that holds its output open for 20 s.
  if (strcmp(c, "orphan") == 0) {
    printf("about to go quiet\n");
    fflush(stdout);
    if (fork() == 0) {
      sleep(20);
      _exit(0);
    }
    _exit(5);
  }
  printf("child says %s; previous=%s\n", c, getenv("KZV_TEST_SELF_PREV") ? getenv("KZV_TEST_SELF_PREV") : "-");
  fflush(stdout);
  fprintf(stderr, "and to stderr\n");
  _exit(3);
}

TEST(Proc, RunSelfCapturesOutputAndExitCode) {
  char out[256];
  int code = plat_run_self("KZV_TEST_SELF_CHILD", "hello", out, sizeof out, 0);
  EXPECT_EQ(code, 3);
  EXPECT_STREQ(out, "child says hello; previous=-\nand to stderr\n");
}

TEST(Proc, RunSelfKeepsAVariableThatWasSet) {
  // Set after start-up, so this process is not a child; the child sees only its own value.
  setenv("KZV_TEST_SELF_CHILD", "before", 1);
  char out[256];
  EXPECT_EQ(plat_run_self("KZV_TEST_SELF_CHILD", "hello", out, sizeof out, 0), 3);
  EXPECT_STREQ(getenv("KZV_TEST_SELF_CHILD"), "before");
  unsetenv("KZV_TEST_SELF_CHILD");
}

TEST(Proc, RunSelfWithTinyBuffers) {
  char out[4] = {'x', 'x', 'x', 'x'};
  EXPECT_EQ(plat_run_self("KZV_TEST_SELF_CHILD", "a", out, 0, 0), 3);
  EXPECT_EQ(out[0], 'x') << "cap 0 writes nothing";
  EXPECT_EQ(plat_run_self("KZV_TEST_SELF_CHILD", "a", out, 1, 0), 3);
  EXPECT_EQ(out[0], 0) << "cap 1 holds only the terminator";
  EXPECT_EQ(out[1], 'x');
  EXPECT_EQ(plat_run_self("KZV_TEST_SELF_CHILD", "a", out, 4, 0), 3);
  EXPECT_STREQ(out, "chi");
}

TEST(Proc, RunSelfEndsAChildThatOutlivesItsTime) {
  char out[16];
  EXPECT_EQ(plat_run_self("KZV_TEST_SELF_CHILD", "hang", out, sizeof out, 200), 1);
}

// The time limit holds for the whole run, not only while the child's output is open.
TEST(Proc, RunSelfLimitHoldsAfterTheChildClosesItsOutput) {
  struct Case {
    const char *mode;
    u32 timeout_ms;
    int code;
  };
  // The limits leave a child (a sanitizer build starts in about half a second) time to speak.
  const Case cases[] = {
      {"quiet", 3000, 1},         // outlives its time with no output open: ended
      {"quiet-brief", 10000, 4},  // ends within its time: its own code
      {"quiet-brief", 0, 4},      // no limit
      {"orphan", 3000, 5},        // its output outlives it: not waited for past the limit
  };
  for (const Case &c : cases) {
    char out[64];
    EXPECT_EQ(plat_run_self("KZV_TEST_SELF_CHILD", c.mode, out, sizeof out, c.timeout_ms), c.code)
        << c.mode << " " << c.timeout_ms;
    EXPECT_STREQ(out, "about to go quiet\n") << c.mode;
  }
}

TEST(Proc, Environment) {
  char out[64];
  ASSERT_EQ(plat_setenv("KZV_TEST_ENV", "value"), 1);
  EXPECT_EQ(plat_getenv("KZV_TEST_ENV", out, sizeof out), 5u);
  EXPECT_STREQ(out, "value");
  EXPECT_EQ(plat_getenv("KZV_TEST_ENV", out, 5), 0u) << "no room for the terminator";
  ASSERT_EQ(plat_setenv("KZV_TEST_ENV", nullptr), 1);
  EXPECT_EQ(getenv("KZV_TEST_ENV"), nullptr);
  EXPECT_EQ(plat_getenv("KZV_TEST_ENV", out, sizeof out), 0u);
  EXPECT_EQ(plat_getenv(std::string(300, 'N').c_str(), out, sizeof out), 0u);
}

TEST(Proc, AliveUntilItEnds) {
  EXPECT_EQ(plat_process_alive(plat_process_id()), 1);
  pid_t pid = fork();
  if (pid == 0) _exit(0);
  // Not reaped yet: its exit code is still readable, but it no longer runs.
  for (int i = 0; i < 2000; ++i) {
    char path[64], st[512] = {0};
    snprintf(path, sizeof path, "/proc/%d/stat", pid);
    FILE *f = fopen(path, "r");
    if (f) {
      size_t n = fread(st, 1, sizeof st - 1, f);
      st[n] = 0;
      fclose(f);
    }
    const char *p = strrchr(st, ')');
    if (p && p[2] == 'Z') break;
    usleep(1000);
  }
  EXPECT_EQ(plat_process_alive((u32)pid), 0);
  waitpid(pid, nullptr, 0);
  EXPECT_EQ(plat_process_alive((u32)pid), 0);
  EXPECT_EQ(plat_process_alive(1), 1) << "a process of someone else exists all the same";
}

TEST(Proc, TimesAdvance) {
  volatile u64 spin = 0;
  u64 c0 = plat_process_cpu_ns();
  for (int i = 0; i < 5000000; ++i) spin = spin + (u64)i;
  EXPECT_GT(plat_process_cpu_ns(), c0);
  EXPECT_GT(plat_process_uptime_ns(), 0u);
}

TEST(Proc, ExitFlushesBufferedOutput) {
  ChildResult r = run_in_child([] {
    setvbuf(stdout, nullptr, _IOFBF, 4096);
    printf("buffered");
    plat_exit(5);
  });
  EXPECT_EQ(r.exit_code, 5);
  EXPECT_EQ(r.output, "buffered");
}

}  // namespace
