/*
 * Registers functions for the end of the program and runs them inside child processes, so that a
 * fatal end stops only the child and the parent can check its exit code and output.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <thread>

#include "core/base/host.h"
#include "tests/support/child.h"

namespace {

// The functions run in the order added, once however many ends race.
TEST(RtExit, RunsEachFunctionOnceInOrder) {
  ChildResult r = run_in_child([] {
    rt_on_exit([] { fputs("first\n", stderr); });
    rt_on_exit([] { fputs("second\n", stderr); });
    std::thread t(rt_exit_run);
    rt_exit_run();
    t.join();
    rt_exit_run();
  });
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.output, "first\nsecond\n");
}

TEST(RtExit, MoreThanEightFunctionsIsFatal) {
  ChildResult r = run_in_child([] {
    // The ninth registration is one too many and ends the child with code 70.
    for (int i = 0; i < 9; i++) rt_on_exit([] {});
  });
  EXPECT_EQ(r.exit_code, 70);
  EXPECT_NE(r.output.find("more than 8 functions to run at the end of the program"), std::string::npos) << r.output;
}

}  // namespace
