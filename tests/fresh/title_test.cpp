// The dispatcher and the runtime self test against the test title's game code library.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "core/boot/gamelib.h"
#include "cpu/dispatch.h"
#include "cpu/hostfn.h"
#include "tests/support/child.h"

namespace {

// The title's game folders sit beside the program in the build tree.
std::string game_dir(const char *sub) {
  std::string exe = KZV_EXE;
  return exe.substr(0, exe.rfind('/')) + "/" + sub;
}

TEST(Title, SelfTestPassesAgainstTheTitle) {
  ChildResult r = run_kzv({"--selftest"}, {"KZV_NO_LAUNCHER=1", "KZV_GAME_DIR=" + game_dir("title")});
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_NE(r.output.find("selftest: passed (0 failures)"), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("FAIL"), std::string::npos) << r.output;
}

TEST(Title, OverlappingModulesEndTheSelfTest) {
  ChildResult r =
      run_kzv({"--selftest"}, {"KZV_NO_LAUNCHER=1", "KZV_GAME_DIR=" + game_dir("title-broken/overlap")});
  EXPECT_EQ(r.exit_code, 70) << r.output;
  EXPECT_NE(r.output.find("  FAIL: main overlaps subsdk0\n"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("FATAL: dispatch: modules main and subsdk0 overlap"), std::string::npos) << r.output;
}

// A branch to the second instruction of a translated function of the title.
TEST(Title, ADispatchToANonStartEnds) {
  std::string dir = game_dir("title");
  ChildResult r = run_in_child([&] {
    setenv("KZV_GAME_DIR", dir.c_str(), 1);
    hostfn_seal();
    RtModule mods[16];
    int n = rt_linked_modules(mods, 16);
    if (n < 1 || mods[0].count < 1) return;
    u64 pc = mods[0].addrs[0] + 4;
    printf("expect: rt_dispatch: no function at guest pc %#llx (%s+%#llx): not a function start (lr 0x70200ff000)\n",
           (unsigned long long)pc, mods[0].name, (unsigned long long)(pc - mods[0].base));
    fflush(stdout);
    Cpu c{};
    rt_call(&c, pc, 0);
  });
  EXPECT_EQ(r.exit_code, 70) << r.output;
  size_t at = r.output.find("expect: ");
  ASSERT_NE(at, std::string::npos) << r.output;
  std::string expect = "FATAL: " + r.output.substr(at + 8, r.output.find('\n', at) - at - 8);
  EXPECT_NE(r.output.find(expect), std::string::npos) << r.output;
}

}  // namespace
