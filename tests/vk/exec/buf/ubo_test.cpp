// Uniform slots, the support buffer and the support banks on the software driver: what each slot
// binds, windows of uniform buffers read as storage, and copies made only when bytes change.
#include <cstring>

#include "tests/vk/exec/buf/buf_world.h"

namespace {

using namespace bufw;
using Ubo = BufWorld;

// Checks which buffer, offset and range each uniform slot yields, and when the bytes behind it are
// copied afresh. Slots backed by guest memory are bound in place or, when read as storage, copied
// into a window; slots with nothing bound get the zero buffer. The support buffer and the banks
// are built on the CPU, so their tests ask twice with unchanged state and expect the same place,
// then change one value and expect another. Contents are read back through scratch_bytes, which
// gives null for a buffer that is not transient.
TEST_F(Ubo, AUniformBufferOfSize0BindsAllThereIsUpToTheMaximum) {
  ex->ubo[0][0] = p_bind_buf{0, 0, G(0), 0};  // slot 3
  const VkDescriptorBufferInfo d = ubo_info(ex.get(), 0, 3, 0);
  EXPECT_EQ(d.buffer, kGuestBuf);
  EXPECT_EQ(d.offset, 0u);
  EXPECT_EQ(d.range, LIM.ubo_max);
  ex->ubo[0][1] = p_bind_buf{0, 1, G(65536 - 1024), 0};  // slot 4: less than the maximum is left
  EXPECT_EQ(ubo_info(ex.get(), 0, 4, 0).range, 1024u);
  ex->ubo[0][2] = p_bind_buf{0, 2, 0, 64};  // slot 5: nothing bound
  const VkDescriptorBufferInfo z = ubo_info(ex.get(), 0, 5, 0);
  EXPECT_EQ(z.buffer, zero_buffer());
  EXPECT_EQ(z.range, 65536u);
  // Slot s reads entry s - 3, so slots 3 to 20 cover the eighteen entries and 21 has none.
  EXPECT_EQ(ubo_info(ex.get(), 0, 21, 0).buffer, zero_buffer()) << "no such slot";
}

TEST_F(Ubo, AUniformBufferReadAsStorageIsA64KiBWindowZeroAfterItsSize) {
  ex->ubo[5][0] = p_bind_buf{5, 0, G(512), 256};
  const VkDescriptorBufferInfo d = ubo_info(ex.get(), 5, 3, 1);
  EXPECT_EQ(d.range, 65536u);
  const u8 *p = scratch_bytes(d);
  ASSERT_NE(p, nullptr) << "host memory is copied into a window";
  EXPECT_EQ(memcmp(p, guest + 512, 256), 0);
  // Guest memory just after the binding is not zero (guest[768] is 3), so a window copied straight
  // through would fail at byte 256.
  for (u32 i = 256; i < 65536; i++) ASSERT_EQ(p[i], 0) << i;
  ex->ubo[5][1] = p_bind_buf{5, 1, 0, 256};
  const VkDescriptorBufferInfo z = ubo_info(ex.get(), 5, 4, 1);
  EXPECT_EQ(z.buffer, zero_buffer());
  EXPECT_EQ(z.range, 65536u);
}

TEST_F(Ubo, TwoDrawsWithEqualSizesShareOneSupportBufferCopy) {
  ex->in_pass = 1, ex->has_vp = 1;
  ex->vp[0][2] = 320, ex->vp[0][3] = 200;
  ex->point_size = 0;
  const VkDescriptorBufferInfo a = support_info(ex.get());
  const VkDescriptorBufferInfo b = support_info(ex.get());
  EXPECT_EQ(a.range, SUP_BYTES);
  EXPECT_EQ(a.buffer, b.buffer);
  EXPECT_EQ(a.offset, b.offset);
  float ps;
  memcpy(&ps, scratch_bytes(a) + 1392, 4);
  EXPECT_EQ(ps, 1.0f) << "point size 0 writes 1.0";
  ex->point_size = 3;
  const VkDescriptorBufferInfo c = support_info(ex.get());
  // The offset must move: writing over the first copy would change the point size for a draw that
  // already uses a.
  EXPECT_NE(c.offset, a.offset);
  memcpy(&ps, scratch_bytes(c) + 1392, 4);
  EXPECT_EQ(ps, 3.0f);
}

TEST_F(Ubo, BanksAreCopiedOnlyWhenTheirBytesChangeAndTaskAndMeshHaveTheirOwnLayouts) {
  ex->ssbo[0][0] = p_bind_buf{0, 0, 0x1234000, 64};
  const VkDescriptorBufferInfo a = ubo_info(ex.get(), 0, 0, 0);
  EXPECT_EQ(a.range, 2048u);
  // Slot 0 and c0_info lead to the same bank, so the second request finds equal bytes and reuses
  // the copy.
  const VkDescriptorBufferInfo b = c0_info(ex.get(), 0);
  EXPECT_EQ(a.buffer, b.buffer);
  EXPECT_EQ(a.offset, b.offset);
  u64 addr;
  memcpy(&addr, scratch_bytes(a) + 272, 8);
  EXPECT_EQ(addr, 0x1234000u);
  c0_binst = 9;
  const VkDescriptorBufferInfo c = c0_info(ex.get(), 0);
  EXPECT_NE(c.offset, a.offset) << "the base instance changed";
  // c0_binst lives outside ex, so it is put back by hand for later tests.
  c0_binst = 0;

  // Task and mesh stages share one entry; their bindings carry their stage, so each gets its own.
  ex->ssbo[6][0] = p_bind_buf{6, 0, 0x5550000, 64};
  // Both stages bind the same address, so only its position, 1648 or 1904, tells the two layouts
  // apart.
  ex->ssbo[7][0] = p_bind_buf{7, 0, 0x5550000, 64};
  const VkDescriptorBufferInfo t = c0_info(ex.get(), 6);
  memcpy(&addr, scratch_bytes(t) + 1648, 8);
  EXPECT_EQ(addr, 0x5550000u);
  const VkDescriptorBufferInfo m = c0_info(ex.get(), 7);
  memcpy(&addr, scratch_bytes(m) + 1904, 8);
  EXPECT_EQ(addr, 0x5550000u);
}

TEST_F(Ubo, ThePushConstantBankIsCopiedWhenItChanges) {
  ex->c24[1][0] = 0x42;
  const VkDescriptorBufferInfo a = ubo_info(ex.get(), 1, 24, 0);
  EXPECT_EQ(a.range, 256u);
  EXPECT_EQ(scratch_bytes(a)[0], 0x42);
  EXPECT_EQ(ubo_info(ex.get(), 1, 24, 0).offset, a.offset);
  // A change in the last of the 256 bytes must be noticed too, so the comparison has to span the
  // whole bank.
  ex->c24[1][255] = 1;
  const VkDescriptorBufferInfo b = ubo_info(ex.get(), 1, 24, 0);
  EXPECT_NE(b.offset, a.offset);
  EXPECT_EQ(scratch_bytes(b)[255], 1);
}

}  // namespace
