/*
 * Checks a fatal row in a forked child, so that the exit ends the child and not the test binary.
 */
#include "tests/support/fatal_case.h"

#include "tests/support/child.h"

void expect_fatal(const FatalCase &c) {
  ChildResult r = run_in_child(c.run);
  EXPECT_EQ(r.exit_code, 70) << r.output;
  EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
}

std::string fatal_case_name(const ::testing::TestParamInfo<FatalCase> &info) { return info.param.name; }
