// A replay state recording into the logging recorder (no device): targets given by hand with
// their views already made, and the recorded barriers and passes read back from the log.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "gfx/vk/exec/pass/pass_int.h"
#include "tests/vk/rec/rec_fake.h"

// Reads a logged call's arguments in the order the fake wrote them.
struct ArgReader {
  const std::string &s;
  size_t at = 0;
  template <class T>
  T v() {
    T x{};
    memcpy(&x, s.data() + at, sizeof x);
    at += sizeof x;
    return x;
  }
  // An array: empty for a null pointer or no elements.
  template <class T>
  std::vector<T> arr() {
    for (const char *mark : {"<empty>", "<null>"})
      if (s.compare(at, strlen(mark), mark) == 0) {
        at += strlen(mark);
        return {};
      }
    const u64 n = v<u64>();
    std::vector<T> out(n / sizeof(T));
    memcpy(out.data(), s.data() + at, n);
    at += n;
    return out;
  }
};

struct LoggedBarrier {
  std::vector<VkMemoryBarrier2> mem;
  std::vector<VkImageMemoryBarrier2> img;
};
LoggedBarrier barrier_of(const FakeCall &c);

struct LoggedPass {
  VkRect2D area;
  u32 layers;
  std::vector<VkRenderingAttachmentInfo> color, depth, stencil;
};
LoggedPass pass_of(const FakeCall &c);

class PassRec : public RecTest {
 protected:
  void SetUp() override;
  void TearDown() override;
  // The calls recorded since the last look.
  std::vector<FakeCall> made(void);
  static std::vector<std::string> names(const std::vector<FakeCall> &calls);
  // Slot j (8: depth) renders into image with the given aspect; its view is already made.
  void target(int j, u64 image, VkImageAspectFlags aspect, u8 fb_learned = 0);

  VkExec *ex = nullptr;
  VkTexImage imgs[9]{};
  tex_t texs[9]{};
};

inline VkImage image_h(u64 v) { return (VkImage)(uintptr_t)v; }
inline VkImageView view_h(u64 v) { return (VkImageView)(uintptr_t)(v + 0x1000); }
