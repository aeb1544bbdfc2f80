#include <dlfcn.h>
#include <gtest/gtest.h>

#include "cpu/exports.h"
#include "platform/platform.h"
#include "tests/support/fatal_case.h"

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

// Entry points whose components come later end the process plainly instead of returning.
class NotBuiltYet : public FatalCases {};
TEST_P(NotBuiltYet, EndsTheProcess) { expect_fatal(GetParam()); }

INSTANTIATE_TEST_SUITE_P(
    EntryPoints, NotBuiltYet,
    ::testing::Values(
        FatalCase{"SupervisorCall",
                [] {
                  Cpu c{};
                  rt_svc(&c, 0x1f, 0x7000000040);
                },
                "FATAL: supervisor call 0x1f at 0x7000000040: the supervisor calls are not built yet"},
        FatalCase{"UndefinedInstruction",
                [] {
                  Cpu c{};
                  rt_udf(&c, 0x7000000040);
                },
                "FATAL: undefined instruction at 0x7000000040: the trap is not built yet"},
        FatalCase{"SpinGate",
                [] {
                  Cpu c{};
                  rt_spin_gate(&c, 0x7000000040);
                },
                "FATAL: spin gate at 0x7000000040: the virtual cores are not built yet"}),
    fatal_case_name);

}  // namespace
