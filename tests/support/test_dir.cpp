#include "tests/support/child.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Folders made by test_dir in this process. A program whose tests all passed removes them at
// its end, so that a whole run (three builds of the suite) does not fill the disk with copies of
// titles and pictures; a failed program keeps them for a look.
struct TestDirs : ::testing::Environment {
  std::mutex mu;
  std::vector<std::string> dirs;
  void TearDown() override {
    // KZV_TEST_KEEP: a caller that reads what a test wrote (the fuzz seed makers) keeps it.
    if (!::testing::UnitTest::GetInstance()->Passed() || getenv("KZV_TEST_KEEP")) return;
    std::lock_guard<std::mutex> g(mu);
    for (const std::string &d : dirs) {
      std::error_code ec;
      std::filesystem::remove_all(d, ec);
    }
    dirs.clear();
  }
};

TestDirs &test_dirs() {
  // gtest owns and deletes the environment at its end.
  static TestDirs *t = [] {
    auto *e = new TestDirs;
    ::testing::AddGlobalTestEnvironment(e);
    return e;
  }();
  return *t;
}

}  // namespace

std::string test_dir(const std::string &name) {
  std::string d = std::string(KZV_TEST_TMP) + "/" + name + "." + std::to_string(getpid());
  std::error_code ec;
  std::filesystem::remove_all(d, ec);
  std::filesystem::create_directories(d, ec);
  TestDirs &t = test_dirs();
  std::lock_guard<std::mutex> g(t.mu);
  t.dirs.push_back(d);
  return d;
}
