// The shadow diagnostics on host memory: a pool record whose "guest" range is a host buffer and
// whose shadow is another, settings given through the environment, the recording fence and the
// presented frame answered by the test, and the completed timeline value set by hand.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "gfx/vk/device/vk_hooks.h"
#include "gfx/vk/mem/pool/vk_pool_int.h"
#include "gfx/vk/mem/shadow/diag/diag_int.h"
#include "gfx/vk/sync/vk_sync_int.h"
#include "tests/support/logged.h"

namespace diagw {

constexpr u64 kPage = 4096;
constexpr u64 kPoolBytes = 32 * kPage;  // 128 KiB
constexpr u64 kDone = 100;              // the completed timeline value
constexpr u64 kFrame = 42;              // frames presented

inline thread_local u64 recording;  // the timeline value this thread records (0: none)

// One host range standing for guest memory, with its shadow.
struct HostPool {
  u8 *guest = nullptr;
  u8 *shadow = nullptr;
  PoolRec rec{};
  HostPool() {
    guest = static_cast<u8 *>(aligned_alloc(kPage, kPoolBytes));
    shadow = static_cast<u8 *>(aligned_alloc(kPage, kPoolBytes));
    memset(guest, 0x11, kPoolBytes);
    memset(shadow, 0x11, kPoolBytes);
    rec.kind = POOL_IMPORT;
    rec.lo = rec.import_lo = reinterpret_cast<u64>(guest);
    rec.size = kPoolBytes;
    rec.import_hi = rec.import_lo + kPoolBytes;
    rec.smap = shadow;
  }
  ~HostPool() {
    free(guest);
    free(shadow);
  }
  HostPool(const HostPool &) = delete;
  HostPool &operator=(const HostPool &) = delete;
  u64 at(u64 off) const { return rec.import_lo + off; }
};

class DiagWorld : public ::testing::Test {
 protected:
  void SetUp() override {
    vk_hooks_reset();
    vk_hooks.exec_recording_fence = [] { return recording; };
    vk_hooks.exec_presented = [] { return kFrame; };
    recording = 0;
    done_before = sy.done.load();
    sy.done.store(kDone);
    diag_reset();
    diag_test_reread();
  }
  void TearDown() override {
    for (const std::string &k : keys) unsetenv(k.c_str());
    diag_reset();
    diag_test_reread();
    sy.done.store(done_before);
    vk_hooks_reset();
  }
  // Sets the settings (a null value unsets) and has every diagnostic read them again.
  void settings(const std::vector<std::pair<const char *, const char *>> &kv) {
    for (const auto &[k, v] : kv) {
      keys.push_back(k);
      if (v) setenv(k, v, 1);
      else unsetenv(k);
    }
    diag_test_reread();
  }
  static std::string logged(const std::function<void()> &fn) { return test_logged(fn); }
  static int count(const std::string &s, const std::string &part) { return test_count(s, part); }
  static std::string hex(u64 v) {
    char b[32];
    snprintf(b, sizeof b, "%#llx", (unsigned long long)v);
    return b;
  }

 private:
  std::vector<std::string> keys;
  u64 done_before = 0;
};

}  // namespace diagw
