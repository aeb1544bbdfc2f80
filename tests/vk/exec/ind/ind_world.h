// The read-back's settings set for one test, and a pass recording into the logging recorder with
// the staging buffer in host memory and the completion callbacks held for the test to run.
#pragma once

#include <cstdlib>
#include <initializer_list>
#include <string>
#include <vector>

#include "gfx/vk/exec/ind/ind_int.h"
#include "tests/vk/exec/pass/pass_rec.h"

// Sets the KZV_IND_* settings (null: unset) and forgets what the read-back read; unsets them
// again when it goes.
struct IndSettings {
  std::vector<std::string> names;
  void set(std::initializer_list<std::pair<const char *, const char *>> list) {
    for (auto &s : list) {
      if (s.second) setenv(s.first, s.second, 1);
      else unsetenv(s.first);
      names.push_back(s.first);
    }
    ind_test_reset();
  }
  ~IndSettings() {
    for (const std::string &n : names) unsetenv(n.c_str());
    ind_test_reset();
  }
};

// The stderr of fn.
template <class F>
std::string ind_logged(F fn) {
  testing::internal::CaptureStderr();
  fn();
  return testing::internal::GetCapturedStderr();
}

inline std::vector<std::string> ind_lines(const std::string &text, const std::string &start) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    const size_t k = line.find(start);
    if (k != std::string::npos) out.push_back(line.substr(k));
    at = end + 1;
  }
  return out;
}

const VkBuffer kIndHost = (VkBuffer)(uintptr_t)0x51A6;

struct IndHeld {
  u64 fence;
  void (*fn)(void *);
  void *arg;
};

class IndRec : public PassRec {
 protected:
  static inline std::vector<u8> *host;
  static inline std::vector<IndHeld> *held;
  std::vector<u8> host_bytes;
  std::vector<IndHeld> held_calls;
  IndSettings cfg;

  void SetUp() override {
    PassRec::SetUp();
    host = &host_bytes;
    held = &held_calls;
    ind_test_reset();
    seams();
  }
  // After a settings change (which resets the seams).
  static void seams() {
    ind_seams.staging = [](u64 size, VkBuffer *buf, VmaAllocation *alloc) -> void * {
      host->assign(size, 0);
      *buf = kIndHost;
      *alloc = nullptr;
      return host->data();
    };
    ind_seams.completion = [](u64 fence, void (*fn)(void *), void *arg) { held->push_back({fence, fn, arg}); };
    ind_seams.frame = [] { return (u64)0; };
  }
  void TearDown() override {
    run_held();
    ind_test_reset();
    host = nullptr;
    held = nullptr;
    PassRec::TearDown();
  }
  // Runs the held completion callbacks (the read-back as the host buffer holds it).
  void run_held() {
    for (const IndHeld &h : held_calls) h.fn(h.arg);
    held_calls.clear();
  }
};

// A copy as the logging recorder wrote it.
struct LoggedCopy {
  VkBuffer src, dst;
  std::vector<VkBufferCopy> regions;
};
inline LoggedCopy copy_of(const FakeCall &c) {
  EXPECT_EQ(c.name, "CopyBuffer");
  ArgReader r{c.args};
  LoggedCopy l;
  l.src = r.v<VkBuffer>();
  l.dst = r.v<VkBuffer>();
  const u32 n = r.v<u32>();
  l.regions = r.arr<VkBufferCopy>();
  EXPECT_EQ(n, l.regions.size());
  return l;
}
