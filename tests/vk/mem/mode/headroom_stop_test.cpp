// The headroom thread a device started ends with that device, even when the hooks were replaced
// in between: left running it would allocate from the destroyed allocator.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "gfx/vk/device/vk_device.h"
#include "gfx/vk/device/vk_hooks.h"
#include "gfx/vk/mem/vk_mem.h"

namespace {

int threads_named(const std::string &name) {
  int n = 0;
  for (const auto &t : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream f(t.path() / "comm");
    std::string comm;
    std::getline(f, comm);
    n += comm == name;
  }
  return n;
}

// A new thread names itself once it runs: wait (at most 5 s) for the count to reach n.
int threads_named_soon(const std::string &name, int n) {
  int now = threads_named(name);
  for (int i = 0; i < 500 && now != n; i++) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    now = threads_named(name);
  }
  return now;
}

TEST(HeadroomThread, EndsWithItsDeviceAfterTheHooksWereReset) {
  vk_hooks_reset();
  vk_mem_install();
  ASSERT_EQ(vk_init(), 1);
  EXPECT_EQ(threads_named_soon("vk headroom", 1), 1);
  vk_hooks_reset();
  vk_shutdown();
  EXPECT_EQ(threads_named_soon("vk headroom", 0), 0);
  vk_mem_install();
}

}  // namespace
