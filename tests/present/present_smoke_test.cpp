// The test processes of presentation run with a display of their own.
#include <gtest/gtest.h>

#include <cstdlib>

TEST(PresentEnv, EveryTestHasADisplay) {
  const char *d = std::getenv("DISPLAY");
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d[0], ':');
}
