// Helpers for the settings and player tests: files, environment variables and a store that
// starts empty and never sees the machine's own device files.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "core/base/cfg.h"
#include "tests/platform/sys_test_util.h"  // write_text, read_text, EnvGuard
#include "tests/support/child.h"

// Sets (or, with a null value, removes) one variable for the life of the guard.
class EnvVar {
 public:
  EnvVar(const char *name, const char *value) { guard_.set(name, value); }

 private:
  EnvGuard guard_;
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
