// Shared set-up of the hack tests: every hack back at its start, no hack setting in the
// environment, no hotkey held, the world clock not started.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <string>

#include "core/base/cfg.h"
#include "core/diag/prof_int.h"
#include "core/hack/hack.h"
#include "core/hack/hack_int.h"
#include "input/input.h"
#include "input/input_int.h"
#include "platform/plat_clock.h"
#include "tests/support/logged.h"

class HackTest : public ::testing::Test {
 protected:
  void SetUp() override { reset(); }
  void TearDown() override { reset(); }

  static void reset() {
    static const char *const keys[] = {"KZV_TURBO", "KZV_TURBO_SPEED", "KZV_FREEZE_KEYS", "KZV_SKIP_MOVIES",
                                       "KZV_SEED"};
    for (const char *k : keys) unsetenv(k);
    cfg_reset(keys, 5);
    input_test_hack_keys(0);
    seqwatch_test_set(-1, 0);
    seqwatch_test_until(0);
    turbo_test_reset();
    freeze_test_reset();
    skip_test_reset();
    seed_test_reset();
  }

  // As the menu changes a setting while the game runs: through the settings store, which other
  // threads may read at the same time (the environment may not change under them).
  static void set(const char *key, const char *value) { cfg_set(key, value); }

  // What the hacks logged while fn ran.
  static std::string logged(const std::function<void()> &fn) { return test_logged(fn); }
};

// Polls pred every millisecond for up to 10 s; its last answer. (A bound for a wait, never a
// measure of speed.)
inline bool within_10s(const std::function<bool()> &pred) {
  for (int i = 0; i < 10000; ++i) {
    if (pred()) return true;
    plat_sleep_ms(1);
  }
  return pred();
}

inline bool has(const std::string &s, const std::string &part) { return s.find(part) != std::string::npos; }
