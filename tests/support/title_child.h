// The environment of a child process that boots a game title as the program does.
#pragma once

#include <string>

// The game folder, the profile folder, no launcher, the Vulkan back end with validation.
void child_title_env(const char *game_dir, const std::string &profile);
// One "NAME=value" setting into the environment.
void child_setting(const std::string &name_value);
