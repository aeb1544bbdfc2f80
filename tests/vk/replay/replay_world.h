// The Vulkan back end on the software driver with every hook inert, as the front end sees it
// after vk_backend_install; helpers that hold the replay thread at a gate and record what it
// replays.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "gfx/qgx/host/gfx.h"
#include "gfx/vk/replay/vk_backend_int.h"

// A gate a hook waits at until the test opens it.
struct Gate {
  std::mutex m;
  std::condition_variable cv;
  bool open = true;
  int arrived = 0;
  void close() {
    std::lock_guard<std::mutex> g(m);
    open = false;
    arrived = 0;
  }
  void pass() {
    std::unique_lock<std::mutex> g(m);
    arrived++;
    cv.notify_all();
    cv.wait(g, [&] { return open; });
  }
  // Waits until n threads have reached the gate.
  void await(int n) {
    std::unique_lock<std::mutex> g(m);
    cv.wait(g, [&] { return arrived >= n; });
  }
  void release() {
    std::lock_guard<std::mutex> g(m);
    open = true;
    cv.notify_all();
  }
};

// The one gate the world's hooks share: texture_new_submit (each replayed submission, before it
// is sent) and mv_frame (each present) pass it.
extern Gate g_gate;

// What the replay recorded: the handles of each submission in order.
std::vector<std::vector<u64>> recorded(void);

// A stream the inert command execution accepts: BEGIN then END.
u64 empty_stream(void);

class ReplayWorld : public ::testing::Test {
 protected:
  // env: "NAME=value" settings for this test (removed again afterwards).
  void SetUp() override;
  void TearDown() override;
  void set_env(const char *name, const char *value);
  const GfxBackend *be = nullptr;

 private:
  std::vector<std::string> env_;
};

// Counts of lines of the captured text that contain what.
int count_lines(const std::string &text, const std::string &what);
