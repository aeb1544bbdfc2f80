// The platform's log seam on its own: without a sink lines and fatal ends go to standard error;
// with one, the sink sees the text and the process still ends with 70 if its fatal end returns.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <string>

#include "platform/platform.h"
#include "tests/support/child.h"

namespace {

void recorded_line(const char *fmt, va_list ap) {
  char buf[256];
  vsnprintf(buf, sizeof buf, fmt, ap);
  printf("sink line <%s>\n", buf);
}

void recorded_fatal(const char *fmt, va_list ap) {
  char buf[256];
  vsnprintf(buf, sizeof buf, fmt, ap);
  printf("sink fatal <%s>\n", buf);  // and returns, which a fatal end must not
  fflush(stdout);
}

const PlatLogSink kRecorder = {recorded_line, recorded_fatal};

TEST(PlatLog, WithoutASinkLinesGoToStandardErrorInTheLogsShape) {
  ChildResult r = run_in_child([] {
    plat_log_sink(nullptr);
    plat_log("vm: %s %d", "alone", 3);
    plat_log("%s", std::string(3000, 'x').c_str());
  });
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.output, "[host] vm: alone 3\n[host] " + std::string(2039, 'x') + "\n");
}

TEST(PlatLog, WithoutASinkFatalWritesTheMessageAndExits70) {
  ChildResult r = run_in_child([] {
    plat_log_sink(nullptr);
    plat_fatal("plat: gone %d", 5);
  });
  EXPECT_EQ(r.exit_code, 70);
  EXPECT_EQ(r.output, "FATAL: plat: gone 5\n");
}

TEST(PlatLog, TheSinkGetsTheTextAndAFatalEndThatReturnsStillExits70) {
  ChildResult r = run_in_child([] {
    plat_log_sink(&kRecorder);
    plat_log("vm: line %d", 1);
    plat_fatal("plat: fatal %s", "two");
  });
  EXPECT_EQ(r.exit_code, 70);
  EXPECT_EQ(r.output, "sink line <vm: line 1>\nsink fatal <plat: fatal two>\n");
}

TEST(PlatStderr, EveryByteArrivesThroughAPipe) {
  // 1 MiB is far more than a pipe takes at once, so the writes come back partial.
  std::string data(1 << 20, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = (char)('a' + i % 26);
  ChildResult r = run_in_child([&] {
    if (!plat_stderr_write(data.data(), data.size())) _exit(3);
  });
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_TRUE(r.output == data) << r.output.size() << " bytes arrived";
}

TEST(PlatStderr, AClosedStandardErrorIsReported) {
  ChildResult r = run_in_child([] {
    close(2);
    printf("written %d\n", plat_stderr_write("x", 1));
  });
  EXPECT_EQ(r.output, "written 0\n");
}

}  // namespace
