// kzv_xvfb: the command sees a live private display of the asked size and depth, its exit status
// comes back, and the server is gone afterwards, also when the wrapper itself is killed.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "tests/support/child.h"

namespace {

struct Outcome {
  int status = -1;  // exit status of the wrapper, -1 when it did not exit
  std::string out;
};

Outcome run(const std::string &args) {
  Outcome r;
  FILE *p = popen((std::string(KZV_XVFB_EXE) + " " + args + " 2>&1").c_str(), "r");
  if (!p) return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  const int st = pclose(p);
  if (WIFEXITED(st)) r.status = WEXITSTATUS(st);
  return r;
}

// The server's pid from the wrapper's first line ("kzv_xvfb: Xvfb pid N on :D, ...").
pid_t server_pid(const std::string &out) {
  const size_t at = out.find("Xvfb pid ");
  return at == std::string::npos ? -1 : (pid_t)atoi(out.c_str() + at + 9);
}

bool alive(pid_t pid) { return pid > 0 && (kill(pid, 0) == 0 || errno != ESRCH); }

struct Screen {
  const char *name, *args, *dims, *depth;
};

class XvfbScreen : public testing::TestWithParam<Screen> {};

TEST_P(XvfbScreen, TheCommandSeesTheDisplayAsked) {
  const Screen &s = GetParam();
  const Outcome r =
      run(std::string(s.args) + " -- sh -c 'echo display=$DISPLAY video=$SDL_VIDEO_DRIVER; exec " KZV_XVFB_QUERY_EXE "'");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("display=:"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("video=x11"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(s.dims), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(s.depth), std::string::npos) << r.out;
  const pid_t pid = server_pid(r.out);
  ASSERT_GT(pid, 0) << r.out;
  EXPECT_FALSE(alive(pid)) << "the server outlived the command";
}

INSTANTIATE_TEST_SUITE_P(
    Screens, XvfbScreen,
    testing::Values(Screen{"defaults", "", "screen 1920x1080", "depth 24"},
                    Screen{"deep", "--depth 30 --size 1280x720", "screen 1280x720", "depth 30"}),
    [](const testing::TestParamInfo<Screen> &i) { return std::string(i.param.name); });

TEST(Xvfb, TheCommandsStatusComesBack) {
  EXPECT_EQ(run("-- sh -c 'exit 3'").status, 3);
  EXPECT_EQ(run("-- sh -c 'kill -KILL $$'").status, 128 + SIGKILL);
  EXPECT_EQ(run("-- /nonexistent/command").status, 127);
}

struct Bad {
  const char *name, *args, *says;
};

class XvfbBadArgs : public testing::TestWithParam<Bad> {};

TEST_P(XvfbBadArgs, EndWithTheUsage) {
  const Outcome r = run(GetParam().args);
  EXPECT_EQ(r.status, 2) << r.out;
  EXPECT_NE(r.out.find(GetParam().says), std::string::npos) << r.out;
  EXPECT_EQ(server_pid(r.out), -1) << "no server for a bad call";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, XvfbBadArgs,
    testing::Values(Bad{"no_command", "--", "no command after --"}, Bad{"no_separator", "true", "unknown argument true"},
                    Bad{"depth", "--depth 16 -- true", "--depth wants 24 or 30"},
                    Bad{"size", "--size 1920x -- true", "--size wants WxH"},
                    Bad{"size_tail", "--size 640x480x -- true", "--size wants WxH"}),
    [](const testing::TestParamInfo<Bad> &i) { return std::string(i.param.name); });

// A test's time-out kills the wrapper: the command and the server end with it.
TEST(Xvfb, KillingTheWrapperEndsTheServerAndTheCommand) {
  const std::string dir = test_dir("xvfb_killed"), flag = dir + "/command.pid", log = dir + "/wrapper.log";
  const pid_t w = fork();
  ASSERT_GE(w, 0);
  struct Reap {  // the wrapper ends with the test, also when a check fails
    pid_t w;
    ~Reap() {
      if (w > 0 && kill(w, SIGKILL) == 0) waitpid(w, nullptr, 0);
    }
  } reap{w};
  if (w == 0) {
    if (FILE *f = freopen(log.c_str(), "w", stderr)) (void)f;
    const std::string line = "echo $$ > " + flag + "; exec sleep 60";
    execl(KZV_XVFB_EXE, KZV_XVFB_EXE, "--", "sh", "-c", line.c_str(), (char *)nullptr);
    _exit(127);
  }
  pid_t cmd = -1;
  for (int i = 0; i < 300 && cmd <= 0; i++) {  // up to 30 s for the server and the command to start
    usleep(100000);
    if (FILE *f = fopen(flag.c_str(), "r")) {
      if (fscanf(f, "%d", &cmd) != 1) cmd = -1;
      fclose(f);
    }
  }
  ASSERT_GT(cmd, 0) << "the command did not start";
  kill(w, SIGTERM);
  int st = 0;
  ASSERT_EQ(waitpid(w, &st, 0), w);
  reap.w = -1;
  ASSERT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 128 + SIGTERM) << "the command's end by the forwarded signal";
  EXPECT_FALSE(alive(cmd)) << "the command outlived the wrapper";
  std::string out;
  if (FILE *f = fopen(log.c_str(), "r")) {
    char buf[512];
    while (fgets(buf, sizeof buf, f)) out += buf;
    fclose(f);
  }
  const pid_t srv = server_pid(out);
  ASSERT_GT(srv, 0) << out;
  EXPECT_FALSE(alive(srv)) << "the server outlived the wrapper";
}

}  // namespace
