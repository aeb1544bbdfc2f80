// Storage-buffer addresses read from uniform buffers: recorded updates of the same command
// buffer first, then guest memory; the update list restarts for every fence.
#include <ostream>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "gfx/vk/exec/buf/buf_int.h"
#include "gfx/vk/mem/pool/vk_pool.h"

namespace {

// "Guest memory" for the test: a host array the resolve seam maps.
alignas(64) u8 guest[4096];

int resolve(u64 addr, u64 size, VkMemSpan *out) {
  const u64 lo = (u64)(uintptr_t)guest, hi = lo + sizeof guest;
  *out = VkMemSpan{};
  if (addr < lo || addr >= hi) return 0;
  out->buffer = (VkBuffer)(uintptr_t)0xb0f;
  out->offset = addr - lo;
  out->avail = hi - addr;
  out->cls = VK_MCLS_HOST_CACHED;
  return 1;
}

// An update record: header and data in one block, as in the op stream.
struct Upd {
  std::vector<u8> mem;
  Upd(u64 dst, std::vector<u8> data) : mem(sizeof(p_update_ub) + data.size()) {
    p_update_ub *p = get();
    p->dst = dst;
    p->size = data.size();
    memcpy(p->data, data.data(), data.size());
  }
  p_update_ub *get() { return reinterpret_cast<p_update_ub *>(mem.data()); }
};

std::vector<u8> bytes16(u8 base) {
  std::vector<u8> v(16);
  for (int i = 0; i < 16; i++) v[i] = (u8)(base + i);
  return v;
}

class Uptr : public ::testing::Test {
 protected:
  void SetUp() override {
    buf_test_resolve = resolve;
    ex = std::make_unique<VkExec>();
    ex->fence = 100;
    A = (u64)(uintptr_t)guest + 256;
    ex->ubo[1][2] = p_bind_buf{1, 2, (u64)(uintptr_t)guest, 1024};  // slot 5 of stage 1
    for (u32 i = 0; i < sizeof guest; i++) guest[i] = (u8)(0x80 ^ i);
    res.cbuf_slot = 5;
    // The list is the thread's: updates of earlier tests must not count.
    dtl_upd()->fence = 0;
    dtl_upd()->n = 0;
  }
  void TearDown() override { buf_test_resolve = nullptr; }
  u64 read_at(u64 addr) {
    res.handle = (u16)((addr - (u64)(uintptr_t)guest) / 4);
    return ubo_ptr(ex.get(), 1, &res);
  }
  static u64 guest_u64(u64 addr) {
    u64 v;
    memcpy(&v, (const void *)(uintptr_t)addr, 8);
    return v;
  }
  static u64 data_u64(const std::vector<u8> &d, u32 at) {
    u64 v;
    memcpy(&v, d.data() + at, 8);
    return v;
  }
  std::unique_ptr<VkExec> ex;
  GfxShaderRes res{};
  u64 A = 0;
};

TEST_F(Uptr, AnUpdateRecordedEarlierIsWhatTheGpuReads) {
  Upd u(A, bytes16(0x10));
  upd_note(ex.get(), u.get());
  EXPECT_EQ(read_at(A + 8), data_u64(bytes16(0x10), 8)) << "bytes 8..15 of the update, not guest memory";
  EXPECT_NE(read_at(A + 8), guest_u64(A + 8));
  EXPECT_EQ(read_at(A + 12), guest_u64(A + 12)) << "4 of 8 bytes covered: guest memory";
  EXPECT_EQ(read_at(A + 16), guest_u64(A + 16)) << "past the update";
  // A newer update that covers only part of the pointer hides the older full one.
  Upd partial(A + 12, std::vector<u8>(4, 0xaa));
  upd_note(ex.get(), partial.get());
  EXPECT_EQ(read_at(A + 8), guest_u64(A + 8));
  // And a newer full one wins over both.
  Upd again(A + 8, bytes16(0x40));
  upd_note(ex.get(), again.get());
  EXPECT_EQ(read_at(A + 8), data_u64(bytes16(0x40), 0));
}

TEST_F(Uptr, TheListRestartsForEveryFence) {
  Upd u(A, bytes16(0x10));
  upd_note(ex.get(), u.get());
  EXPECT_EQ(dtl_upd()->fence, 100u);
  EXPECT_EQ(dtl_upd()->n, 1u);
  ex->fence = 101;
  EXPECT_EQ(read_at(A), guest_u64(A)) << "an update of another command buffer is not seen";
  Upd v(A + 64, bytes16(0x20));
  upd_note(ex.get(), v.get());
  EXPECT_EQ(dtl_upd()->fence, 101u);
  EXPECT_EQ(dtl_upd()->n, 1u) << "restarted";
  ex->fence = 100;
  EXPECT_EQ(read_at(A), guest_u64(A)) << "the old fence's updates are gone";
}

TEST_F(Uptr, TheRingKeepsTheLast4096AndASeedNotesTheLastOfItsUpdates) {
  std::vector<Upd> ups;
  ups.reserve(5000);
  for (int i = 0; i < 5000; i++) ups.emplace_back(A + 8 * (u64)(i % 2), bytes16((u8)i));
  std::vector<const p_update_ub *> ptr;
  for (Upd &u : ups) ptr.push_back(u.get());
  vk_exec_draw_upd_seed(ex.get(), ptr.data(), (int)ptr.size());
  DrawUPD *l = dtl_upd();
  EXPECT_EQ(l->fence, 100u);
  EXPECT_EQ(l->n, 4096u);
  EXPECT_EQ(l->u[0].data, ups[5000 - 4096].get()->data) << "the oldest kept";
  EXPECT_EQ(l->u[4095].data, ups[4999].get()->data);
  EXPECT_EQ(read_at(A + 8), data_u64(bytes16((u8)4999), 0)) << "the newest update decides";
  // Noting past the end overwrites the oldest.
  Upd last(A, bytes16(0x77));
  upd_note(ex.get(), last.get());
  EXPECT_EQ(l->n, 4097u);
  EXPECT_EQ(l->u[0].data, last.get()->data);
}

struct EmptyCase {
  int cbuf_slot;
  u64 addr, size;
  u16 handle;
};
void PrintTo(const EmptyCase &c, std::ostream *os) {
  *os << "c" << c.cbuf_slot << " at " << c.addr << " size " << c.size << " handle " << c.handle;
}
class UptrEmpty : public Uptr, public ::testing::WithParamInterface<EmptyCase> {};

TEST_P(UptrEmpty, AnEmptyOrShortBindingReadsZero) {
  const EmptyCase &c = GetParam();
  res.cbuf_slot = (int8_t)c.cbuf_slot;
  res.handle = c.handle;
  if (c.cbuf_slot >= 3 && c.cbuf_slot <= 20)
    ex->ubo[1][c.cbuf_slot - 3] = p_bind_buf{1, 0, c.addr ? (u64)(uintptr_t)guest + c.addr : 0, c.size};
  EXPECT_EQ(ubo_ptr(ex.get(), 1, &res), 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, UptrEmpty,
                         ::testing::Values(EmptyCase{5, 0, 64, 0},      // no address
                                           EmptyCase{5, 16, 64, 15},    // 60 + 8 > 64
                                           EmptyCase{5, 16, 7, 0},      // shorter than 8
                                           EmptyCase{2, 16, 64, 0},     // not a uniform slot
                                           EmptyCase{21, 16, 64, 0},
                                           EmptyCase{-1, 16, 64, 0}));

TEST_F(Uptr, AFullBindingReadsItsLastPointer) {
  ex->ubo[1][2].size = 264;
  EXPECT_EQ(read_at((u64)(uintptr_t)guest + 256), guest_u64((u64)(uintptr_t)guest + 256));
}

}  // namespace
