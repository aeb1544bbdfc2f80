// Sparse textures on the software driver with validation on: textures in a virtual pool made
// through the texture registry, their pages mapped with MapVirtual, texels written and read
// through the texel paths. Only resident texels are ever read (others are undefined there).
#include <atomic>
#include <deque>

#include "core/base/host.h"
#include "gfx/qgx/api/qgx_obj.h"
#include "gfx/vk/device/vk_hooks.h"
#include "gfx/vk/mem/pool/vk_pool.h"
#include "gfx/vk/mem/upload/vk_upload.h"
#include "gfx/vk/mem/vk_mem.h"
#include "gfx/vk/sync/vk_sync.h"
#include "gfx/vk/tex/install/vk_tex_install.h"
#include "gfx/vk/tex/sparse/sparse_int.h"
#include "platform/plat_clock.h"
#include "tests/vk/tex/texels/texels_world.h"

namespace {

constexpr u64 kPg = 0x10000, kPhysMem = 0x8100000000ull, kVirtMem = 0x8200000000ull;
constexpr i32 T2D = 1, RGBA8 = 37;
constexpr u32 kSide = 128;  // one console tile and one Vulkan block of RGBA8
constexpr u64 kBytes = (u64)kSide * kSide * 4;
const QGXcopyRegion kAll{0, 0, 0, (i32)kSide, (i32)kSide, 1};

VkSparseStats stats(void) {
  VkSparseStats s;
  vk_sparse_stats(&s);
  return s;
}

std::vector<u8> pattern(u8 seed) {
  std::vector<u8> v(kBytes);
  for (u64 i = 0; i < kBytes; i++) v[i] = (u8)(i * 7 + seed + (i >> 9));
  return v;
}

int lines(const std::string &text, const char *part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) n++;
  return n;
}

// With the binds ordered on their timeline ("1") and without ("0": the main timeline and a binary
// semaphore).
class SparseDevice : public TexelsWorld, public ::testing::WithParamInterface<const char *> {
 protected:
  void SetUp() override {
    TexelsWorld::SetUp();
    settings({{"KZV_SPARSE_ORDER", GetParam()}});
    sp_settings_forget();
    vk_mem_install();
    vk_tex_install();
    phys_ = pool_t{};
    phys_.magic = QGX_POOL_MAGIC;
    phys_.flags = QGX_MEMORY_POOL_FLAGS_PHYSICAL;
    phys_.mem = kPhysMem;
    phys_.size = 16 * kPg;
    virt_ = phys_;
    virt_.flags = QGX_MEMORY_POOL_FLAGS_VIRTUAL;
    virt_.mem = kVirtMem;
    virt_.size = 64ull << 20;
    ASSERT_EQ(vk_pool_init(&phys_), 1);
    ASSERT_EQ(vk_pool_init(&virt_), 1);
    testing::internal::CaptureStderr();
  }
  void TearDown() override {
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(lines(log, "vk validation"), 0) << log;
    vk_sync_shutdown();
    TexelsWorld::TearDown();
    sp_settings_forget();
  }

  // MapVirtual of one page: the virtual page at voff to the physical page at poff (~0: unmapped).
  void map(u64 voff, u64 poff) {
    qgx_mapping_t q{};
    q.physical_pool = poff == ~0ull ? 0 : (u64)(uintptr_t)&phys_;
    q.physical_offset = poff == ~0ull ? 0 : (i64)poff;
    q.virtual_offset = (i64)voff;
    q.size = kPg;
    ASSERT_EQ(vk_pool_map_virtual(&virt_, 1, &q), 1);
  }
  void unmap(u64 voff) { map(voff, ~0ull); }

  // A sparse 128x128 RGBA8 texture whose storage starts at virtual offset voff.
  tex_t &texture(u64 voff) {
    tex_t t = texel_tex(T2D, RGBA8, kSide, kSide, 1, 1, kVirtMem + voff, 0);
    t.d.flags |= 0x20;
    recs_.push_back(t);
    return recs_.back();
  }
  std::vector<u8> read(tex_t &t) {
    std::vector<u8> out(kBytes, 0xEE);
    vk_read_texels(&t, nullptr, &kAll, out.data(), 0, 0);
    return out;
  }

  pool_t phys_{}, virt_{};
  std::deque<tex_t> recs_;
};

// The same physical page under two textures: one slot, so texels written into one are read from
// the other. No submission comes between: the upload batch of the write issues the binds first.
TEST_P(SparseDevice, TwoTexturesOverOnePhysicalPageShareASlot) {
  map(0, 3 * kPg);
  map(0x100000, 3 * kPg);
  tex_t &a = texture(0), &b = texture(0x100000);
  Tex *ea = entry(a), *eb = entry(b);
  ASSERT_TRUE(ea && eb);
  ASSERT_EQ(ea->sparse, 1) << "the software driver offers sparse 2D images with aliasing";
  EXPECT_EQ(eb->sparse, 1);
  EXPECT_TRUE(vk_sparse_is(ea->pub.image));
  EXPECT_EQ(stats().images, 2);
  EXPECT_EQ(stats().slots, 1);
  const std::vector<u8> in = pattern(3);
  vk_write_texels(&a, nullptr, &kAll, in.data(), 0, 0);
  EXPECT_EQ(read(b), in);
  EXPECT_EQ(stats().written, 1) << "the slot holds texels only the GPU has";
}

// Unmapped and mapped back before the unbinding submission completes, a page keeps its slot and
// contents; mapped back after that, it gets a new slot of zeros.
TEST_P(SparseDevice, ARemapBeforeCompletionKeepsContentsALaterOneIsZeroFilled) {
  map(0, 5 * kPg);
  tex_t &a = texture(0);
  ASSERT_TRUE(entry(a) && entry(a)->sparse);
  const std::vector<u8> in = pattern(9);
  vk_write_texels(&a, nullptr, &kAll, in.data(), 0, 0);
  ASSERT_EQ(read(a), in);

  unmap(0);
  map(0, 5 * kPg);
  EXPECT_EQ(read(a), in) << "mapped back before any submission completed";

  unmap(0);
  const u64 f = vk_sync_submit(nullptr, 0);
  ASSERT_EQ(vk_sync_fence_wait(f, ~0ull), 1);
  for (int i = 0; i < 10000 && stats().slots; i++) plat_sleep_ms(1);  // the completion thread's reap
  ASSERT_EQ(stats().slots, 0);
  map(0, 5 * kPg);
  EXPECT_EQ(read(a), std::vector<u8>(kBytes, 0)) << "a new slot of zeros";
}

// Binds sent with an upload batch may be in flight until two timeline values past the last one
// issued: eviction's destroy holds the image until then.
std::atomic<u64> g_watched, g_watched_gone;
TEST_P(SparseDevice, AReleasedImageWaitsForItsBinds) {
  vk_hooks.destroy_note = [](u64 h) {
    if (h == g_watched.load()) g_watched_gone++;
  };
  map(0, 6 * kPg);
  tex_t &a = texture(0);
  Tex *ea = entry(a);
  ASSERT_TRUE(ea && ea->sparse);
  const std::vector<u8> in = pattern(1);
  vk_write_texels(&a, nullptr, &kAll, in.data(), 0, 0);
  ASSERT_EQ(read(a), in);  // the batch sent the binds
  g_watched = (u64)(uintptr_t)ea->pub.image;
  g_watched_gone = 0;
  drop(ea);
  EXPECT_EQ(g_watched_gone.load(), 0u) << "destroyed while its binds may be in flight";
  vk_sync_submit(nullptr, 0);
  ASSERT_EQ(vk_sync_fence_wait(vk_sync_submit(nullptr, 0), ~0ull), 1);
  vk_mem_collect();
  EXPECT_EQ(g_watched_gone.load(), 1u);
  g_watched = 0;
}

// Each hook entry through its caller: MapVirtual binds again, a submission issues the binds, and
// the device's teardown frees every slot block (the validation layer names leaked memory).
TEST_P(SparseDevice, HooksTakeEffectThroughTheirCallers) {
  tex_t &a = texture(0);
  Tex *ea = entry(a);
  ASSERT_TRUE(ea && ea->sparse);
  EXPECT_EQ(stats().slots, 0) << "nothing mapped";
  map(0, 2 * kPg);
  EXPECT_EQ(stats().slots, 1) << "MapVirtual bound the page";
  EXPECT_EQ(stats().calls, 0);
  vk_sync_submit(nullptr, 0);
  EXPECT_EQ(stats().calls, 1) << "the submission issued the bind";
  EXPECT_EQ(stats().binds, 1);

  const VkImage img = ea->pub.image;
  drop(ea);
  EXPECT_FALSE(vk_sparse_is(img)) << "eviction released it";
  EXPECT_EQ(stats().images, 0);

  tex_t &b = texture(0x200000);
  map(0x200000, 4 * kPg);
  ASSERT_TRUE(entry(b) && entry(b)->sparse);
  vk_sync_submit(nullptr, 0);
  vk_sync_shutdown();
  made.clear();  // the memory code's shutdown takes the textures
  vk_mem_shutdown();
  EXPECT_GT(stats().blocks, 0);
  vk_shutdown();
  c = nullptr;
  const VkSparseStats s = stats();
  EXPECT_EQ(s.slots, 0);
  EXPECT_EQ(s.blocks, 0);
  EXPECT_EQ(s.images, 0);
  EXPECT_EQ(vk_validation_errors_total() - errors_before_, 0);
}

INSTANTIATE_TEST_SUITE_P(Order, SparseDevice, ::testing::Values("1", "0"),
                         [](const ::testing::TestParamInfo<const char *> &i) {
                           return std::string(i.param[0] == '1' ? "Ordered" : "Unordered");
                         });

}  // namespace
