#include <dlfcn.h>
#include <gtest/gtest.h>

#include "cpu/exports.h"
#include "platform/platform.h"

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

}  // namespace
