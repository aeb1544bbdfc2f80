// The statistics hub with every present's clock given by the test, the processor listing and the
// process affinity stood in for, and the log read back.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "core/base/host.h"
#include "core/diag/perf_int.h"
#include "tests/support/logged.h"

class PerfWorld : public ::testing::Test {
 protected:
  static constexpr u64 kMs = 1000000;
  // The clock of the first present: far from 0, which means "read the clock".
  static constexpr u64 kT0 = 1000 * kMs;

  static inline u64 all_mask = 0xF, one_mask = 0xF;
  static inline int cores_n = 4;
  static inline std::vector<u64> placed;
  static int fake_cores(u64 *all, u64 *one) {
    *all = all_mask;
    *one = one_mask;
    return cores_n;
  }
  static int fake_affinity(u64 mask) {
    placed.push_back(mask);
    return 1;
  }

  void SetUp() override {
    trace_ = rt_trace;
    rt_trace = 0;
    placed.clear();
    all_mask = one_mask = 0xF;
    cores_n = 4;
    perf_reset();
    perf_test_cpu(fake_cores, fake_affinity);
  }
  void TearDown() override {
    perf_reset();
    perf_test_cpu(nullptr, nullptr);
    rt_trace = trace_;
    for (const char *k : {"KZV_PERF_SLOW_MS", "KZV_ONE_PER_CORE"}) unsetenv(k);
  }

  // Presents frames 1, 2, ... at the given intervals (ms) after a first present at kT0; returns
  // the clock of the last one.
  static u64 present_intervals(const std::vector<double> &ms, u64 first_frame = 1) {
    u64 now = kT0;
    u64 frame = first_frame;
    perf_present_at(frame++, now);
    for (double d : ms) {
      now += (u64)(d * (double)kMs);
      perf_present_at(frame++, now);
    }
    return now;
  }

  static std::string logged(const std::function<void()> &fn) { return test_logged(fn); }
  static int count(const std::string &s, const std::string &part) { return test_count(s, part); }

 private:
  u32 trace_ = 0;
};
