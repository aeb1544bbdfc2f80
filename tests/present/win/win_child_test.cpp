// Runs of this test program in a child process, for what ends or shapes a whole process: the real
// exit of a closed window, and a process without a display. The child's work runs from a global
// test environment, before any test, when KZV_WIN_CHILD names it.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/base/host.h"
#include "core/kernel/kern.h"
#include "gfx/vk/device/vk_hooks.h"
#include "platform/plat_clock.h"
#include "tests/present/win/win_world.h"

namespace {

int flush_fails(void) { return 0; }
// Stands for the functions of a normal end, the pipeline cache's save among them.
void exit_function(void) { printf("EXIT FUNCTIONS RAN\n"); }
int flush_works(void) { return 1; }

// The window closes through its own user event; the process must end on the window thread.
int close_child(bool flush_ok) {
  if (!wsys_open()) return 98;
  kern_exit_flush = flush_ok ? flush_works : flush_fails;
  rt_on_exit(exit_function);
  gfx_window_request_close();
  for (int i = 0; i < 600; i++) plat_sleep_ms(100);
  return 99;
}

int headless_child(void) {
  vk_hooks_reset();
  const char *def[8] = {};
  const u32 n_def = vk_hooks.window_vk_extensions(def, 8);
  gfx_win_install();
  int same = 1;
  for (int round = 0; round < 2; round++) {
    const char *got[8] = {};
    const u32 n = vk_hooks.window_vk_extensions(got, 8);
    same &= n == n_def && n > 0;
    for (u32 i = 0; i < n && i < n_def; i++) same &= strcmp(got[i], def[i]) == 0;
    same &= vk_hooks.window_vk_presentable(VK_NULL_HANDLE, VK_NULL_HANDLE, 0) == 1;
  }
  printf("HEADLESS same=%d\n", same);
  return 0;
}

struct ChildRun : testing::Environment {
  void SetUp() override {
    const char *what = getenv("KZV_WIN_CHILD");
    if (!what) return;
    int code = 97;
    if (!strcmp(what, "close-fail")) code = close_child(false);
    if (!strcmp(what, "close-ok")) code = close_child(true);
    if (!strcmp(what, "headless")) code = headless_child();
    fflush(nullptr);
    _exit(code);
  }
};
testing::Environment *const child_run = testing::AddGlobalTestEnvironment(new ChildRun);

ChildResult run_child(const char *what, std::vector<std::string> env = {}) {
  char exe[4096];
  ssize_t k = readlink("/proc/self/exe", exe, sizeof exe - 1);
  exe[k > 0 ? k : 0] = 0;
  env.push_back(std::string("KZV_WIN_CHILD=") + what);
  // Global environments are set up only when a test is to run; the child ends before it does.
  return run_program(exe, {"--gtest_filter=WinChild.*"}, env);
}

size_t count_of(const std::string &s, const std::string &what) {
  size_t n = 0;
  for (size_t p = s.find(what); p != std::string::npos; p = s.find(what, p + 1)) n++;
  return n;
}

TEST(WinChild, ClosingTheWindowEndsWithTheSaveStoresResult) {
  struct Row {
    const char *child;
    int code;
    size_t failed_lines;
  } rows[] = {{"close-fail", KERN_EXIT_SAVE_FAILED, 1}, {"close-ok", 0, 0}};
  for (const Row &r : rows) {
    SCOPED_TRACE(r.child);
    ChildResult c = run_child(r.child);
    EXPECT_EQ(c.signal, 0);
    EXPECT_EQ(c.exit_code, r.code) << c.output;
    EXPECT_EQ(count_of(c.output, "gfx: window closed; exiting"), 1u) << c.output;
    EXPECT_EQ(count_of(c.output, "EXIT FUNCTIONS RAN"), 1u) << c.output;
    EXPECT_EQ(count_of(c.output, "final save flush FAILED"), r.failed_lines) << c.output;
  }
}

TEST(WinChild, WithoutADisplayTheDeviceStaysHeadless) {
  ChildResult c = run_child("headless", {"DISPLAY", "WAYLAND_DISPLAY"});
  EXPECT_EQ(c.exit_code, 0) << c.output;
  EXPECT_EQ(count_of(c.output, "HEADLESS same=1"), 1u) << c.output;
  EXPECT_EQ(count_of(c.output, "gfx: no display ("), 1u) << c.output;
  EXPECT_EQ(count_of(c.output, ": the Vulkan device stays headless and nothing is presented"), 1u) << c.output;
}

}  // namespace
