// Guest ranges as buffer ranges on the software driver: alignment and size limits for uniform and
// storage uses, copies of host memory the device cannot bind, and written storage buffers, which
// are never copied (the GPU's writes would go to the copy).
#include <ostream>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "gfx/vk/device/vk_caps.h"
#include "tests/vk/exec/buf/buf_world.h"

namespace {

using namespace bufw;
using Range = BufWorld;

enum Want { NONE, DIRECT, COPY };
struct RangeCase {
  const char *what;
  int use;  // VK_MUSE_UBO or VK_MUSE_SSBO
  u64 off;  // into guest; ~0 for address 0, ~1 for an address outside
  u64 size;
  u64 off0;
  int alloc;
  int written;
  Want want;
  u64 range;
};
void PrintTo(const RangeCase &c, std::ostream *os) { *os << c.what; }
class RangeCases : public Range, public ::testing::WithParamInterface<RangeCase> {};

TEST_P(RangeCases, BindRange) {
  const RangeCase &c = GetParam();
  span_off0 = c.off0, span_alloc = c.alloc;
  const bool ubo = c.use == VK_MUSE_UBO;
  const u64 align = ubo ? LIM.ubo_align : LIM.sbo_align, max = ubo ? LIM.ubo_max : 4096;
  const u64 addr = c.off == ~0ull ? 0 : c.off == ~1ull ? 0x10 : G(c.off);
  VkDescriptorBufferInfo out{};
  const int ok = bind_range(ex.get(), addr, c.size, align, max, c.use, c.written, &out);
  ASSERT_EQ(ok, c.want != NONE) << c.what;
  if (c.want == NONE) return;
  EXPECT_EQ(out.range, c.range) << c.what;
  if (c.want == DIRECT) {
    EXPECT_EQ(out.buffer, kGuestBuf) << c.what;
    EXPECT_EQ(out.offset, c.off0 + c.off) << c.what;
  } else {
    const u8 *p = scratch_bytes(out);
    ASSERT_NE(p, nullptr) << c.what << ": a transient copy";
    EXPECT_EQ(memcmp(p, guest + c.off, c.range), 0) << c.what;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RangeCases,
    ::testing::Values(
        RangeCase{"uniform: address 0", VK_MUSE_UBO, ~0ull, 64, 0, 0, 0, NONE, 0},
        RangeCase{"uniform: no memory", VK_MUSE_UBO, ~1ull, 64, 0, 0, 0, NONE, 0},
        RangeCase{"uniform: size 0 takes all, up to the maximum", VK_MUSE_UBO, 0, 0, 0, 0, 0, DIRECT, 65536},
        RangeCase{"uniform: size 0 near the end", VK_MUSE_UBO, 65536 - 512, 0, 0, 0, 0, DIRECT, 512},
        RangeCase{"uniform: the size given", VK_MUSE_UBO, 256, 100, 0, 0, 0, DIRECT, 100},
        RangeCase{"uniform: more than there is", VK_MUSE_UBO, 65536 - 256, 1000, 0, 0, 0, DIRECT, 256},
        RangeCase{"uniform: misaligned in device memory", VK_MUSE_UBO, 256, 64, 16, 1, 0, NONE, 0},
        RangeCase{"uniform: misaligned host memory is copied", VK_MUSE_UBO, 256, 300, 16, 0, 0, COPY, 300},
        RangeCase{"storage: above the maximum", VK_MUSE_SSBO, 0, 8192, 0, 0, 0, DIRECT, 4096},
        RangeCase{"storage: size 0 stops at the maximum", VK_MUSE_SSBO, 64, 0, 0, 0, 0, DIRECT, 4096},
        RangeCase{"storage: misaligned in device memory", VK_MUSE_SSBO, 64, 64, 32, 1, 0, NONE, 0},
        RangeCase{"storage: misaligned host memory is copied", VK_MUSE_SSBO, 64, 64, 32, 0, 0, COPY, 64},
        RangeCase{"storage: written and aligned is bound", VK_MUSE_SSBO, 64, 64, 0, 0, 1, DIRECT, 64},
        RangeCase{"storage: written and misaligned is never copied", VK_MUSE_SSBO, 64, 64, 32, 0, 1, NONE, 0}));

// A written storage buffer the device cannot bind where it lives gets the zero buffer (with one
// line naming the cause) and is not noted as written: a copy would lose what the GPU writes.
TEST_F(Range, AWrittenStorageBufferThatCannotBeBoundGetsTheZeroBuffer) {
  span_off0 = 8;  // guest memory sits at an offset the device's storage alignment does not allow
  ex->ssbo[0][0] = p_bind_buf{0, 0, G(64), 256};
  ex->ssbo[0][1] = p_bind_buf{0, 1, G(1024), 256};
  GfxShaderRes r{};
  r.cbuf_slot = -1;
  r.flags = 1;
  r.handle = 272 / 4;  // the vertex stage's first storage-buffer descriptor
  testing::internal::CaptureStderr();
  const VkDescriptorBufferInfo a = ssbo_info(ex.get(), 0, &r, 1);
  r.handle = (272 + 16) / 4;
  const VkDescriptorBufferInfo b = ssbo_info(ex.get(), 0, &r, 1);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(a.buffer, zero_buffer());
  EXPECT_EQ(a.offset, 0u);
  EXPECT_EQ(a.range, 65536u);
  EXPECT_EQ(b.buffer, zero_buffer());
  EXPECT_EQ(ResWorld::count_of(log, "is not aligned for the device"), 1) << log;
  EXPECT_NE(log.find("(logged once)"), std::string::npos) << log;
  // Read only, the same binding is copied and readable.
  const VkDescriptorBufferInfo c = ssbo_info(ex.get(), 0, &r, 0);
  EXPECT_NE(c.buffer, zero_buffer());
  ASSERT_NE(scratch_bytes(c), nullptr);
  EXPECT_EQ(memcmp(scratch_bytes(c), guest + 1024, c.range), 0);
  complete(ex->fence);
  EXPECT_TRUE(written().empty()) << "nothing was written by the GPU into guest memory";
}

TEST_F(Range, AWrittenStorageBufferIsBoundFromTheAlignedDownAddressAndHandedBackAtCompletion) {
  const u64 al = vk_caps.sbuf_align;
  if (al < 8) GTEST_SKIP() << "the device needs no storage-buffer address alignment";
  ex->ssbo[1][3] = p_bind_buf{1, 3, G(1024 + al / 2), 256};
  GfxShaderRes r{};
  r.cbuf_slot = -1;
  r.flags = 1;
  r.handle = (1296 + 3 * 16) / 4;
  const VkDescriptorBufferInfo d = ssbo_info(ex.get(), 1, &r, 1);
  EXPECT_EQ(d.buffer, kGuestBuf);
  EXPECT_EQ(d.offset, 1024u);
  EXPECT_EQ(d.range, 256 + al / 2);
  complete(ex->fence);
  EXPECT_EQ(written(), (std::vector<std::pair<u64, u64>>{{G(1024), 256 + al / 2}}));
}

// A compute program's storage buffer that the reflection places in bank 0 (the support bank's
// own storage table, where its address moves) is the stage's storage binding, not a bank the
// replay cannot read.
TEST_F(Range, AStorageBufferOfBankZeroIsTheSupportBanksBinding) {
  ex->ssbo[5][0] = p_bind_buf{5, 0, G(1024), 256};
  GfxShaderRes r{};
  r.cbuf_slot = 0;
  r.handle = 784 / 4;  // the compute stage's first storage-buffer descriptor
  testing::internal::CaptureStderr();
  const VkDescriptorBufferInfo d = ssbo_info(ex.get(), 5, &r, 0);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(d.buffer, kGuestBuf);
  EXPECT_EQ(d.offset, 1024u);
  EXPECT_EQ(log.find("is not replayed"), std::string::npos) << log;
}

struct SlotCase {
  int st;
  u16 handle;
  int slot;  // -1 not replayed
  int ubo;
};
void PrintTo(const SlotCase &c, std::ostream *os) { *os << "stage " << c.st << " handle " << c.handle; }
class SsboSlot : public ::testing::TestWithParam<SlotCase> {};

TEST_P(SsboSlot, TheHandleNamesABindingOfTheStagesTables) {
  const SlotCase &c = GetParam();
  GfxShaderRes r{};
  r.cbuf_slot = -1;
  r.handle = c.handle;
  int ubo = -1;
  EXPECT_EQ(ssbo_slot(&r, c.st, &ubo), c.slot);
  if (c.slot >= 0) EXPECT_EQ(ubo, c.ubo);
}

INSTANTIATE_TEST_SUITE_P(Cases, SsboSlot,
                         ::testing::Values(SlotCase{0, 68, 0, 0}, SlotCase{0, 68 + 4 * 15, 15, 0},
                                           SlotCase{0, 68 + 64, -1, 0}, SlotCase{0, 70, -1, 0},
                                           SlotCase{1, 324, 0, 0}, SlotCase{5, 196, 0, 0},
                                           SlotCase{5, 132, 0, 1}, SlotCase{5, 192, 15, 1},
                                           SlotCase{5, 133, -1, 0}, SlotCase{6, 412, 0, 0},
                                           SlotCase{7, 476, 0, 0}, SlotCase{2, 68, -1, 0},
                                           SlotCase{4, 132, -1, 0}));

}  // namespace
