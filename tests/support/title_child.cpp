/*
 * Writes settings into this process's environment, replacing earlier values, so the last write
 * wins.
 */
#include "tests/support/title_child.h"

#include <cstdlib>

void child_title_env(const char *game_dir, const std::string &profile) {
  setenv("KZV_GAME_DIR", game_dir, 1);
  setenv("KZV_PROFILE_DIR", profile.c_str(), 1);
  setenv("KZV_NO_LAUNCHER", "1", 1);
  setenv("KZV_GPU", "vulkan", 1);
  setenv("KZV_VK_VALIDATION", "1", 1);
}

void child_setting(const std::string &name_value) {
  // Splits at the first '=', so "A=b=c" gives A the value "b=c".
  const size_t eq = name_value.find('=');
  setenv(name_value.substr(0, eq).c_str(), eq == std::string::npos ? "" : name_value.c_str() + eq + 1, 1);
}
