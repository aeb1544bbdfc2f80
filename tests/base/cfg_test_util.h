// Helpers for the settings and player tests: files, environment variables and a store that
// starts empty and never sees the machine's own device files.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "core/base/cfg.h"
#include "tests/support/child.h"

inline void write_text(const std::string &path, const std::string &text) {
  std::ofstream(path, std::ios::binary) << text;
}

inline std::string read_text(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Sets (or, with a null value, removes) a variable for the life of the guard.
class EnvVar {
 public:
  EnvVar(const char *name, const char *value) : name_(name) {
    const char *old = getenv(name);
    had_ = old != nullptr;
    if (had_) old_ = old;
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  ~EnvVar() {
    if (had_)
      setenv(name_.c_str(), old_.c_str(), 1);
    else
      unsetenv(name_.c_str());
  }

 private:
  std::string name_, old_;
  bool had_ = false;
};

// Every test starts from an empty store on a machine that is no handheld device.
class CfgTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = test_dir(::testing::UnitTest::GetInstance()->current_test_info()->name());
    cfg_set_dmi_dir((dir + "/no-dmi").c_str());
    cfg_load((dir + "/none.ini").c_str());
  }
  void TearDown() override { cfg_set_dmi_dir(nullptr); }
  std::string path(const char *name) const { return dir + "/" + name; }
  // Writes an ini file and loads it.
  void load(const std::string &text, const char *name = "kzv.ini") {
    write_text(path(name), text);
    ASSERT_EQ(cfg_load(path(name).c_str()), 1);
  }

  std::string dir;
  EnvVar no_profile{"KZV_DEVICE_PROFILE", nullptr};
  EnvVar no_deck{"SteamDeck", nullptr};
};
