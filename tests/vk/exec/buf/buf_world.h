// Buffer descriptors on the software driver: "guest memory" is a host array that a resolve seam
// maps into a stand-in buffer at a chosen offset, with or without a device allocation behind it;
// the limits are fixed so that the cases do not depend on the driver's.
#pragma once

#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "gfx/vk/exec/buf/buf_int.h"
#include "gfx/vk/mem/mode/vk_mode.h"
#include "gfx/vk/mem/pool/vk_pool.h"
#include "tests/vk/exec/res/res_world.h"

namespace bufw {

alignas(4096) inline u8 guest[65536];
inline const VkBuffer kGuestBuf = (VkBuffer)(uintptr_t)0x6b0f;
inline u64 span_off0;   // offset of guest[0] in the span's buffer
inline int span_alloc;  // the span has a device allocation

inline int resolve(u64 addr, u64 size, VkMemSpan *out) {
  const u64 lo = (u64)(uintptr_t)guest, hi = lo + sizeof guest;
  *out = VkMemSpan{};
  if (addr < lo || addr >= hi) return 0;
  out->buffer = kGuestBuf;
  out->offset = span_off0 + (addr - lo);
  out->avail = hi - addr;
  out->alloc = span_alloc ? (VmaAllocation)(uintptr_t)0xa11c : nullptr;
  out->cls = VK_MCLS_HOST_CACHED;
  return 1;
}

inline std::mutex got_m;
inline std::vector<std::pair<u64, u64>> got;

class BufWorld : public ResWorld {
 protected:
  void SetUp() override {
    ResWorld::SetUp();
    buf_test_resolve = resolve;
    buf_test_zero = zero_buffer;
    span_off0 = 0, span_alloc = 0;
    lim();
    LIM = DrawLim{65536, 256, 1u << 20, 64};
    for (u32 i = 0; i < sizeof guest; i++) guest[i] = (u8)(i * 7 + 3);
    got.clear();
    res_test_written = [](u64 a, u64 s) {
      std::lock_guard<std::mutex> g(got_m);
      got.emplace_back(a, s);
    };
  }
  void TearDown() override {
    ResWorld::TearDown();
    buf_test_resolve = nullptr;
    buf_test_zero = nullptr;
    LIM = DrawLim{};
  }
  static u64 G(u64 off) { return (u64)(uintptr_t)guest + off; }
  // The mapped bytes behind a transient range of this command buffer, null when not transient.
  const u8 *scratch_bytes(const VkDescriptorBufferInfo &d) {
    CbRes *r = cb_res_of(ex.get());
    for (int i = 0; i < r->nchunks; i++)
      if (r->chunks[i].buf == d.buffer) return r->chunks[i].map + d.offset;
    return nullptr;
  }
  static std::vector<std::pair<u64, u64>> written() {
    std::lock_guard<std::mutex> g(got_m);
    return got;
  }
};

}  // namespace bufw
