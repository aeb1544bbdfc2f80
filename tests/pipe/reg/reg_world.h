// What the registry's tests share: settled flags they set by hand, device runs in a child
// process, and shaders made in memory.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "gfx/vk/pipe/reg/pipe_int.h"
#include "gfx/vk/pipe/state/vk_pipe_state_int.h"
#include "tests/support/child.h"
#include "tests/vk/pipe/layout/layout_shader.h"

// Holds the registry lock for a scope.
struct SCOPED_CAPABILITY RegLock {
  RegLock() ACQUIRE(g_pipe.lock) { plat_mutex_lock(&g_pipe.lock); }
  ~RegLock() RELEASE() { plat_mutex_unlock(&g_pipe.lock); }
};

// Keeps the registry's flags and the format answers for one test and restores them after.
class RegFlags : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Every dynamic flag off, every device feature on.
  static void all_static();
  VkPipeStateAnswers answers{};

 private:
  int saved_[16] = {};
};

// Runs body in a child process with the validation layer and the given settings ("NAME", value;
// a null value unsets). The child exits with body's result after shutting the registry and the
// device down.
ChildResult reg_child(const std::vector<std::pair<const char *, const char *>> &env, const std::function<int()> &body);
// How many times text occurs in out.
int reg_count(const std::string &out, const std::string &text);
