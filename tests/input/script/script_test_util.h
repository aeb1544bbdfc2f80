// Helpers for the script and recorder tests: a clock the test moves, the log lines of input,
// and a fixture that starts each test with no settings, no events and no recording.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "core/base/cfg.h"
#include "input/input_hooks.h"
#include "input/input_script_int.h"
#include "tests/input/bind/bind_test_util.h"
#include "tests/support/child.h"

// The clocks the scripts and the recorder read, set by the test.
struct ScriptClock {
  static inline std::atomic<uint64_t> tick{0};
  static inline std::atomic<int64_t> world{-1};
  static inline std::atomic<uint64_t> frame{0};
  static inline std::atomic<int> hold{0};
  static void install() {
    static const InputHooks h = {
        nullptr, nullptr, nullptr, [] { return hold.load(); }, [] { return tick.load(); },
        [] { return world.load(); }, [] { return frame.load(); }, nullptr};
    tick = 0, world = -1, frame = 0, hold = 0;
    input_hooks_set(&h);
  }
};

// One read of a player as the player-0 merge does it: the script's presses, then the recorder.
struct Read {
  uint64_t b = 0;
  int32_t sl[2] = {0, 0}, sr[2] = {0, 0};
  bool operator==(const Read &o) const {
    return b == o.b && sl[0] == o.sl[0] && sl[1] == o.sl[1] && sr[0] == o.sr[0] && sr[1] == o.sr[1];
  }
};

inline Read read_player(int player, bool record = false) {
  Read r;
  if (player != 0) {
    script_apply(&r.b, r.sl, r.sr, player);
    return r;
  }
  plat_mutex_lock(&input_lock);
  script_apply(&r.b, r.sl, r.sr, player);
  if (record) rec_apply(r.b, r.sl, r.sr);
  plat_mutex_unlock(&input_lock);
  return r;
}

class ScriptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clean();
    dir = test_dir(std::string("input-script-") +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
  }
  void TearDown() override {
    clean();
    input_hooks_set(nullptr);
  }
  void clean() {
    cfg_load((test_dir("input-script-settings") + "/none.ini").c_str());
    script_test_reset();
    rec_test_reset();
    ScriptClock::install();
  }
  // Writes text into a fresh file of this test's folder and returns its path.
  std::string file(const std::string &name, const std::string &text) {
    std::string path = dir + "/" + name;
    FILE *f = fopen(path.c_str(), "wb");
    if (f) {
      fwrite(text.data(), 1, text.size(), f);
      fclose(f);
    }
    return path;
  }
  std::string dir;
  static std::string slurp(const std::string &path) {
    std::string s;
    FILE *f = fopen(path.c_str(), "rb");
    if (!f) return s;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
    fclose(f);
    return s;
  }
};
