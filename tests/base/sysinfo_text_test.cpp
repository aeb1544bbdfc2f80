#include <string>

#include "core/base/cfg_internal.h"
#include "core/base/sysinfo.h"
#include "tests/base/cfg_test_util.h"

namespace {

using Sysinfo = CfgTest;

// The report as a child process with an empty environment (but for `env`) writes it; the child's
// settings store starts from what the test loaded.
std::string report_in_child(const std::string &dir, std::initializer_list<const char *> env = {}) {
  ChildResult r = run_in_child([&] {
    clearenv();
    for (const char *e : env) putenv(const_cast<char *>(e));
    cfg_init_from((dir + "/kzv").c_str());
    static char buf[16384];
    sysinfo_text(buf, sizeof buf);
    printf("<<%s>>", buf);
  });
  size_t a = r.output.find("<<"), b = r.output.rfind(">>");
  EXPECT_EQ(r.exit_code, 0) << r.output;
  if (a == std::string::npos || b == std::string::npos || b < a) return "missing: " + r.output;
  return r.output.substr(a + 2, b - a - 2);
}

bool ends_with(const std::string &s, const std::string &tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

TEST_F(Sysinfo, WithoutSettingsTheReportEndsWithNone) {
  std::string text = report_in_child(dir);
  EXPECT_EQ(text.rfind("Torvale PC system info\nOS: ", 0), 0u) << text;
  EXPECT_TRUE(ends_with(text, "GPU: no Vulkan device yet\nSettings with a value:\n  none\n")) << text;
  std::string cpu = "CPU: ";
  size_t at = text.find("\n" + cpu);
  ASSERT_NE(at, std::string::npos) << text;
  std::string count = ", " + std::to_string(plat_cpu_count()) + " logical processors\n";
  EXPECT_NE(text.find(count, at), std::string::npos) << text;
  // This host tells its memory, so the line is there, between the processor and the device.
  size_t ram = text.find("\nRAM: ");
  EXPECT_GT(ram, at) << text;
  EXPECT_LT(ram, text.find("\nGPU: ")) << text;
}

TEST_F(Sysinfo, StoredAndEnvironmentValuesAppearInTheirTwoForms) {
  load("fps = 30\nvolume = 20\n");
  // Stored ones first in the file's order, then the environment's in the table's order; a value
  // the environment overrides shows both.
  std::string text = report_in_child(dir, {"KZV_VOLUME=70", "KZV_HDR=off", "OTHER=1"});
  EXPECT_TRUE(ends_with(text,
                        "Settings with a value:\n"
                        "  FPS = 30\n"
                        "  VOLUME = 20\n"
                        "  KZV_HDR=off (environment)\n"
                        "  KZV_VOLUME=70 (environment)\n"))
      << text;
}

TEST(SysinfoCut, ASmallBufferHoldsThePrefixNulTerminated) {
  std::string full(8192, '\0');
  size_t len = sysinfo_text(full.data(), full.size());
  ASSERT_EQ(len, strlen(full.c_str()));
  full.resize(len);
  ASSERT_GT(len, 64u);
  const size_t first_line = strlen("Torvale PC system info\n");
  for (size_t n : {(size_t)1, first_line, first_line + 1, (size_t)64}) {
    std::string buf(n + 8, '#');
    size_t got = sysinfo_text(buf.data(), n);
    SCOPED_TRACE(n);
    EXPECT_EQ(got, n - 1);
    EXPECT_EQ(buf[n - 1], '\0');
    EXPECT_EQ(std::string(buf.c_str()), full.substr(0, n - 1));
    EXPECT_EQ(buf.substr(n), std::string(8, '#'));  // nothing past the buffer's end
  }
  // 64 bytes: the whole first line and a part of the second.
  char buf64[64];
  sysinfo_text(buf64, sizeof buf64);
  EXPECT_EQ(std::string(buf64).rfind("Torvale PC system info\nOS: ", 0), 0u) << buf64;

  char untouched[4] = "abc";
  EXPECT_EQ(sysinfo_text(untouched, 0), 0u);
  EXPECT_STREQ(untouched, "abc");
  EXPECT_EQ(sysinfo_text(nullptr, 16), 0u);
}

}  // namespace
