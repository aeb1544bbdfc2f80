// --probe-qgx-tex over tables of the test's own: a wrong expected value ends the run at once with
// the failure line of its check; a right table passes with every check counted.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "probes/qgx_tex_probe_int.h"

namespace {

struct TexRun {
  int rc;
  std::string out;
};

TexRun run(const LayoutCase *rows, int n) {
  testing::internal::CaptureStdout();
  const int rc = qgx_tex_probe_run(rows, n);
  fflush(stdout);
  return {rc, testing::internal::GetCapturedStdout()};
}

TEST(QgxTexProbe, FirstWrongValueEndsTheRun) {
  struct Case {
    LayoutCase second;
    const char *line;
  } cases[] = {
      {{72, 160, 160, 8, 3, 57344}, "probe-qgx-tex: FAIL block height case 1 format=0x48 160x160: got 2 expected 3\n"},
      {{72, 160, 160, 8, 2, 57345}, "probe-qgx-tex: FAIL size case 1 format=0x48 160x160: got 57344 expected 57345\n"},
  };
  for (const Case &c : cases) {
    // The bad row comes second; a third bad row must not be reached.
    const LayoutCase rows[] = {{37, 40, 8, 6, 0, 4608}, c.second, {37, 40, 8, 6, 4, 1}};
    const TexRun r = run(rows, 3);
    EXPECT_EQ(r.rc, 1);
    EXPECT_EQ(r.out, c.line);
  }
}

TEST(QgxTexProbe, RightRowsPassWithEveryCheckCounted) {
  const LayoutCase rows[] = {{37, 40, 8, 6, 0, 4608}, {72, 160, 160, 8, 2, 57344}};
  const TexRun r = run(rows, 2);
  EXPECT_EQ(r.rc, 0);
  // Three checks a row and the thirteen fixed ones.
  EXPECT_EQ(r.out, "probe-qgx-tex: passed (19 cases)\n");
}

}  // namespace
