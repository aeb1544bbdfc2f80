#include <gtest/gtest.h>

#include "tests/support/child.h"

TEST(Entry, ProgramStarts) {
  ChildResult r = run_kzv({"--bogus"}, {"KZV_NO_LAUNCHER=1"});
  EXPECT_EQ(r.signal, 0);
}
