// Background builds on the software driver with pipeline creation replaced by a fake that the
// tests steer: builds that fail, builds that wait until the test lets them go, and a clock the
// tests move.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "gfx/vk/pipe/async/async_int.h"
#include "gfx/vk/pipe/store/gfx_shader_int.h"

// The fake pipeline creation, steered by the vertex shader of each state.
struct FakeBuilds {
  std::mutex m;
  std::condition_variable cv;
  std::set<const GfxShader *> fail;  // these builds fail
  std::set<const GfxShader *> hold;  // these builds wait until released
  std::map<const GfxShader *, int> calls;
  std::vector<const GfxShader *> order;                         // vertex shaders in the order their builds began
  std::set<std::thread::id> threads;                            // threads that built
  std::map<const GfxShader *, std::pair<Layout *, int>> given;  // layout and fragment offset
  // Fast links: a link that may build succeeds for the states of `links` and leaves their
  // libraries ready; one that may not succeeds only where they are ready, else it is not final.
  std::set<const GfxShader *> links;
  std::set<const GfxShader *> libs_ready;
  std::vector<std::pair<const GfxShader *, int>> linked;  // fast-link calls: shader, build flag
  int sleep_us = 0;                                       // every build takes at least this long
  u64 made = 0;

  void reset();
  void release(const GfxShader *vs);
  void release_all();
  // Waits until a build of vs began; false after 20 s.
  bool wait_started(const GfxShader *vs);
  // Waits until n builds began; false after 20 s.
  bool wait_builds(size_t n);
  int count(const GfxShader *vs);
};
extern FakeBuilds fake_builds;
extern std::atomic<u64> fake_clock_ms;

VkPipeline fake_create(const VkPipeState *s, const GKey *k, Layout *l, int fs_off);
// The fast link of FakeBuilds::links and libs_ready.
VkPipeline fake_link(const VkPipeState *s, const GKey *k, Layout *lc, int build, int *final) REQUIRES(g_pipe.lock);
bool is_fake(VkPipeline p);

// A shader of the stage (0 vertex, 4 fragment) with no resources and a key of its own; it lives
// for the whole process, so no two tests share a pipeline key.
GfxShader *async_shader(int stage, int mesh_kind = 0);

class AsyncTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A state drawing with vs and fs.
  static VkPipeState state(GfxShader *vs, GfxShader *fs = nullptr);
  // The table entry of a state, or null.
  static Pipe *entry(const VkPipeState &s);
  // Sets or (value null) removes a setting for this test; TearDown gives back what was there.
  void set_env(const char *name, const char *value);
  // Moves the fake clock on and wakes waiting draws until done is set.
  static void run_clock(const std::atomic<bool> &done);

  u64 (*real_clock_)(void) = nullptr;  // the clock the builds use outside the tests

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> env_;  // names and former values
  i64 errors_ = 0;
};
