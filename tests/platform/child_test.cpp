// Child processes with piped output: what they print, their exit codes, the environment they are
// given, and a kill that ends the whole group, a grandchild holding the pipe included.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "platform/plat_child.h"
#include "platform/platform.h"

namespace {

// Everything the child prints, until its output ends (at most 20 s).
std::string read_all(PlatChild *c) {
  std::string out;
  char buf[256];
  for (int idle = 0; idle < 2000;) {
    const long n = plat_child_read(c, buf, sizeof buf);
    if (n < 0) break;
    if (n == 0) {
      plat_sleep_ms(10);
      idle++;
      continue;
    }
    out.append(buf, (size_t)n);
  }
  return out;
}

struct Case {
  const char *script;
  const char *env;  // null: this process's environment
  const char *out;
  int code;
};

class ChildRuns : public ::testing::TestWithParam<Case> {};

TEST_P(ChildRuns, OutputAndExitCode) {
  const Case &k = GetParam();
  const char *argv[] = {"/bin/sh", "-c", k.script, nullptr};
  const char *envp[] = {k.env, nullptr};
  char err[256];
  PlatChild *c = plat_child_start(argv, k.env ? envp : nullptr, err, sizeof err);
  ASSERT_NE(c, nullptr) << err;
  EXPECT_EQ(read_all(c), k.out);
  EXPECT_EQ(plat_child_wait(c), k.code);
  EXPECT_EQ(plat_child_wait(c), k.code) << "a second wait answers the same";
  plat_child_free(c);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ChildRuns,
    ::testing::Values(Case{"printf 'a\\r\\nb'; exit 3", nullptr, "a\r\nb", 3},
                      Case{"echo \"[$KZV_CHILD_TEST]\"", "KZV_CHILD_TEST=given", "[given]\n", 0},
                      Case{"echo \"[$HOME]\"", "KZV_CHILD_TEST=1", "[]\n", 0},
                      Case{"read x; echo \"read [$x] $?\"", nullptr, "read [] 1\n", 0},
                      Case{"exit 255", nullptr, "", 255},
                      Case{"kill -9 $$", nullptr, "", -1}));

TEST(Child, AProgramThatCannotStartIsNamed) {
  const char *argv[] = {"/nonexistent/kzv-no-tool", nullptr};
  char err[256];
  EXPECT_EQ(plat_child_start(argv, nullptr, err, sizeof err), nullptr);
  EXPECT_EQ(std::string(err), "/nonexistent/kzv-no-tool: No such file or directory");
  const char *none[] = {nullptr};
  EXPECT_EQ(plat_child_start(none, nullptr, err, sizeof err), nullptr);
}

// A grandchild that keeps the pipe open would keep the output from ending: the kill ends the
// whole group, so the output ends and the grandchild is gone.
TEST(Child, KillEndsTheGroupGrandchildIncluded) {
  const char *argv[] = {"/bin/sh", "-c", "sleep 60 & echo $!; wait", nullptr};
  PlatChild *c = plat_child_start(argv, nullptr, nullptr, 0);
  ASSERT_NE(c, nullptr);
  std::string line;
  char ch;
  for (int i = 0; i < 2000 && line.find('\n') == std::string::npos; i++) {
    const long n = plat_child_read(c, &ch, 1);
    if (n < 0) break;
    if (n == 0) plat_sleep_ms(5);
    else line += ch;
  }
  const u32 grandchild = (u32)atoi(line.c_str());
  ASSERT_GT(grandchild, 0u) << line;
  EXPECT_TRUE(plat_process_alive(grandchild));
  plat_child_kill(c);
  EXPECT_EQ(read_all(c), "");
  EXPECT_EQ(plat_child_wait(c), -1);
  for (int i = 0; i < 500 && plat_process_alive(grandchild); i++) plat_sleep_ms(10);
  EXPECT_FALSE(plat_process_alive(grandchild));
  plat_child_kill(c);  // after the end: finds nothing
  plat_child_free(c);
}

}  // namespace
