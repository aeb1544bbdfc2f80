// Transfers on the logging recorder: guest memory on a host arena, fake texture images, the
// completion callbacks held until the test runs them, a scripted fence, scripted occlusion
// results, format features from a table, and every warning collected.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "gfx/vk/device/vk_hooks.h"
#include "gfx/vk/exec/xfer/xfer_int.h"
#include "tests/vk/rec/rec_fake.h"

namespace xrig {

constexpr u64 kArena = 1 << 16;
extern u8 arena[kArena];
inline const VkBuffer kGuest = (VkBuffer)(uintptr_t)0x6E57;
inline u64 guest(u64 off) { return (u64)(uintptr_t)(arena + off); }

struct Completion {
  u64 fence;
  void (*fn)(void *);
  void *arg;
};

struct FakeTex {
  tex_t t{};
  VkTexImage img{};
};

}  // namespace xrig

class XferRig : public RecTest {
 protected:
  std::unique_ptr<VkExec> holder{new VkExec()};
  VkExec *ex = holder.get();
  std::vector<std::unique_ptr<xrig::FakeTex>> texs;

  void SetUp() override;
  void TearDown() override;
  // A texture of format fmt whose image has the given shape (type 2D unless depth > 1 and is3d).
  tex_t *tex(i32 fmt, VkFormat vkf, u32 w, u32 h, u32 layers = 1, u32 levels = 1, u32 samples = 1, bool is3d = false,
             VkImageAspectFlags aspect = VK_IMAGE_ASPECT_COLOR_BIT);
  VkTexImage *img_of(const tex_t *t);
  // Runs the held callbacks whose fence the timeline has reached (all with ~0).
  void complete(u64 upto = ~0ull);
  static std::vector<xrig::Completion> &held();
  static std::vector<std::pair<int, std::string>> &warns();
  // Exactly one warning holding want was logged, or none when want is null.
  static void expect_warning(const char *want);
  static std::vector<std::pair<u64, u64>> &gpu_writes();
  static std::vector<std::string> names(const std::vector<FakeCall> &c);
  // The last sizeof(T) bytes of a call's arguments, skipping `after` trailing bytes.
  template <class T>
  static T tail(const FakeCall &c, size_t after = 0) {
    T v;
    memcpy(&v, c.args.data() + c.args.size() - after - sizeof(T), sizeof(T));
    return v;
  }
};

// Scripted state the seams read.
namespace xrig {
extern u64 fence_done;
extern std::map<VkFormat, VkFormatFeatureFlags> features;
extern int host_reset;  // the device has hostQueryReset
extern u64 samples_per_query;  // what each ended query counted
extern int available;          // results are available
extern int at_submit;
extern u64 now;
}  // namespace xrig
