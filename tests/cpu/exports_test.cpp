#include <dlfcn.h>
#include <gtest/gtest.h>

#include "cpu/exports.h"
#include "platform/platform.h"
#include "tests/support/child.h"

namespace {

// The game code library binds these by their plain names from the program.
TEST(Exports, TheSevenEntryPointsAreExportedByName) {
  for (const char *name : {"fnprof_hit", "rt_dispatch", "rt_sj_owner", "rt_spin_gate", "rt_svc", "rt_ticks", "rt_udf"}) {
    EXPECT_NE(dlsym(RTLD_DEFAULT, name), nullptr) << name;
  }
}

TEST(Exports, TicksCountThirtyTwoNanosecondsEach) {
  u64 before = plat_now_ns() / 32;
  u64 t = rt_ticks();
  u64 after = plat_now_ns() / 32;
  EXPECT_LE(before, t);
  EXPECT_LE(t, after);
}

struct Pending {
  const char *name;
  void (*run)();
  const char *message;
};

class NotBuiltYet : public ::testing::TestWithParam<Pending> {};

// Entry points whose components come later end the process plainly instead of returning.
TEST_P(NotBuiltYet, EndsTheProcess) {
  ChildResult r = run_in_child(GetParam().run);
  EXPECT_EQ(r.exit_code, 70) << r.output;
  EXPECT_NE(r.output.find(GetParam().message), std::string::npos) << r.output;
}

INSTANTIATE_TEST_SUITE_P(
    EntryPoints, NotBuiltYet,
    ::testing::Values(
        Pending{"SupervisorCall",
                [] {
                  Cpu c{};
                  rt_svc(&c, 0x1f, 0x7000000040);
                },
                "FATAL: supervisor call 0x1f at 0x7000000040: the supervisor calls are not built yet"},
        Pending{"UndefinedInstruction",
                [] {
                  Cpu c{};
                  rt_udf(&c, 0x7000000040);
                },
                "FATAL: undefined instruction at 0x7000000040: the trap is not built yet"},
        Pending{"SpinGate",
                [] {
                  Cpu c{};
                  rt_spin_gate(&c, 0x7000000040);
                },
                "FATAL: spin gate at 0x7000000040: the virtual cores are not built yet"}),
    [](const ::testing::TestParamInfo<Pending> &i) { return std::string(i.param.name); });

}  // namespace
