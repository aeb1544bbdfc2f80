// The boot against the test title: the --boot pass line, timed runs, the instance lock, the
// program description and the boot events.
#include <gtest/gtest.h>

#include <cstring>

#include "core/boot/rt_boot.h"
#include "core/boot/ldr.h"
#include "core/memory/memory.h"
#include "platform/platform.h"
#include "tests/support/child.h"

namespace {

bool has(const std::string &s, const std::string &part) { return s.find(part) != std::string::npos; }

// A profile folder of the test's own, so that runs in parallel do not share an instance lock.
ChildResult boot(const std::vector<std::string> &args, const std::string &profile) {
  return run_kzv(args, {"KZV_NO_LAUNCHER=1", "KZV_GAME_DIR=" KZV_TITLE_DIR, "KZV_PROFILE_DIR=" + profile});
}

TEST(Boot, TheTitleBootsToItsFirstGraphicsCall) {
  ChildResult r = boot({"--boot"}, test_dir("boot-pass"));
  EXPECT_EQ(r.exit_code, 0) << r.output;
  for (const char *line : {"boot: ENTER vz::init::Start at sdk+", "boot: rtld callback: modules linked",
                           "boot: DT_INIT main state=2 (2960)\n", "boot: DT_INIT sdk state=2 (88)\n",
                           "boot: first QGX call qgxBootstrapLoader(\"qgxDeviceGetProcAddress\") from main+0x6a0014\n",
                           "boot: passed ("}) {
    EXPECT_TRUE(has(r.output, line)) << line << "\n" << r.output;
  }
  EXPECT_LT(r.output.find("DT_INIT main"), r.output.find("DT_INIT sdk")) << "main first, sdk last";
}

// The title's main goes on from its first graphics call into its frame loop, which has no end of
// its own: the run ends when its time has passed.
TEST(Boot, ATimedRunGoesOnAfterTheGraphicsCall) {
  ChildResult r = run_kzv({"--seconds", "0.5"}, {"KZV_NO_LAUNCHER=1", "KZV_GAME_DIR=" KZV_TITLE_DIR, "KZV_GPU=null",
                                                 "KZV_PROFILE_DIR=" + test_dir("boot-timed")});
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_TRUE(has(r.output, "boot: first QGX call qgxBootstrapLoader")) << r.output;
  EXPECT_FALSE(has(r.output, "boot: passed")) << r.output;
  EXPECT_TRUE(has(r.output, "boot: frames ")) << "the frame loop presented\n" << r.output;
  EXPECT_FALSE(has(r.output, "guest ExitProcess at main+")) << "the title's loop does not end by itself\n" << r.output;
}

TEST(Boot, ASecondCopyOnTheSameProfileEnds) {
  std::string profile = test_dir("boot-lock");
  ASSERT_EQ(plat_file_lock((profile + "/instance.lock").c_str()), 1);
  ChildResult r = boot({"--boot"}, profile);
  EXPECT_EQ(r.exit_code, 70) << r.output;
  EXPECT_TRUE(has(r.output, "FATAL: boot: Torvale is already running from this folder. Close it before starting it "
                            "again. (" +
                                profile + "/instance.lock is held)"))
      << r.output;
}

TEST(Boot, TheProgramDescriptionMustMatchTheKernel) {
  u8 d[128] = {'M', 'E', 'T', 'A'};
  d[0x0E] = 44;
  d[0x1C + 2] = 0x10;  // 0x100000
  char buf[160];
  EXPECT_EQ(boot_xdsc_problem(d, sizeof d, buf, sizeof buf), nullptr);
  d[0x0E] = 45;
  const char *why = boot_xdsc_problem(d, sizeof d, buf, sizeof buf);
  ASSERT_NE(why, nullptr);
  EXPECT_STREQ(why, "boot: main.xdsc asks for priority 45, core 0, stack 0x100000; kernel builds 44, 0, 0x100000");
  d[0x0E] = 44;
  EXPECT_STREQ(boot_xdsc_problem(d, 127, buf, sizeof buf), "boot: main.xdsc has no META header");
  d[0] = 'N';
  EXPECT_STREQ(boot_xdsc_problem(d, sizeof d, buf, sizeof buf), "boot: main.xdsc has no META header");
}

TEST(Boot, EventsBeforeTheConstructorsEndTheProcess) {
  struct Case {
    const char *what;
    const char *want;
  };
  for (Case k : {Case{"checkpoint", "FATAL: boot: checkpoint SetFocusHandlingMode before DT_INIT"},
                 Case{"qgx", "FATAL: boot: first QGX call qgxBootstrapLoader(\"x\") from "},
                 Case{"menu", "FATAL: boot: unknown boot event menu (x) from "}}) {
    ChildResult r = run_in_child([&k] {
      setenv("KZV_GAME_DIR", KZV_TITLE_DIR, 1);
      mem_init();
      ldr_load(KZV_TITLE_DIR "/exefs");
      static Cpu cpu;
      cpu.x[30] = 0x1234;  // not main + the version's return address
      rt_boot_event(k.what, &cpu, strcmp(k.what, "checkpoint") == 0 ? "SetFocusHandlingMode" : "x");
    });
    EXPECT_EQ(r.exit_code, 70) << k.what << "\n" << r.output;
    EXPECT_TRUE(has(r.output, k.want)) << k.what << "\n" << r.output;
  }
}

}  // namespace
