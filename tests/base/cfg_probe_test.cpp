#include <unistd.h>

#include <string>

#include "tests/base/cfg_test_util.h"

int probe_cfg(void);

namespace {

// The probe writes beside the executable, here the test binary.
std::string exe_dir() {
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  std::string p(buf, n > 0 ? (size_t)n : 0);
  return p.substr(0, p.rfind('/'));
}

TEST(CfgProbe, PassesAndLeavesNoFile) {
  ChildResult r = run_in_child([] { _exit(probe_cfg()); });
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(r.output.find("FAIL cfg:"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("probe-cfg: not run yet: "), std::string::npos);
  EXPECT_NE(r.output.find("probe-cfg: ok\n"), std::string::npos);
  EXPECT_FALSE(access((exe_dir() + "/cfg-probe.ini").c_str(), F_OK) == 0);
}

}  // namespace
