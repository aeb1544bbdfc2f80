// Write-back of GPU results into guest memory the write watch follows, on both write-watch back
// ends: the whole result, nothing when the CPU rewrote the storage, the CPU's pages and the GPU's
// elsewhere after a partial rewrite, and textures sharing storage in the order the GPU wrote them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/diag/perf.h"
#include "core/diag/perf_count.h"
#include "gfx/qgx/host/gfx_int.h"
#include "gfx/qgx/tex/qgx_tex.h"
#include "gfx/vk/replay/vk_backend.h"
#include "gfx/vk/sync/vk_sync.h"
#include "gfx/vk/tex/install/vk_tex_install.h"
#include "platform/plat_vm.h"
#include "tests/vk/tex/texels/texels_world.h"

namespace {

constexpr i32 T2D = QGX_TEXTURE_TARGET_2D;
constexpr i32 RGBA8UI = 39, R32UI = 11;
constexpr u64 kPage = 4096;

class WriteBack : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
#if defined(__has_feature) && __has_feature(address_sanitizer)
    GTEST_SKIP() << "guest memory cannot be reserved under the address sanitizer";
#endif
    if (const char *why = plat_mem_watch_unavailable(GetParam())) GTEST_SKIP() << why;
  }
};

// A 64x64 four-byte texture at the start of the heap: 16 KiB, four whole pages.
tex_t at_heap(u64 heap, i32 format) {
  tex_t t = texel_tex(T2D, format, 64, 64, 1, 1, heap, 1);
  EXPECT_EQ(t.L.size, 4 * kPage);
  return t;
}

}  // namespace

TEST_P(WriteBack, GuestReadGetsTheGpuResult) {
  texels_in_guest(GetParam(), [](u64 heap) {
    const tex_t t = at_heap(heap, RGBA8UI);
    Tex *e = texel_entry(t);
    ASSERT_NE(e, nullptr);
    gpu_clear(e, 0x11, 3);
    EXPECT_EQ(vk_texture_cpu_stale(heap + 100, 1), 1);
    perf_set_overlay(2);  // statistics on: the counters count
    const i64 done = perf_counted(PERF_CNT_WB), skipped = perf_counted(PERF_CNT_WB_SKIP);
    vk_texture_write_back(heap + 100, 1);
    EXPECT_EQ(perf_counted(PERF_CNT_WB), done + 1);
    EXPECT_EQ(perf_counted(PERF_CNT_WB_SKIP), skipped);
    EXPECT_EQ(bytes_at(heap, t.L.size), std::vector<u8>(t.L.size, 0x11));
    EXPECT_EQ(e->gpu_dirty.load(), 0);
    EXPECT_EQ(vk_texture_cpu_stale(heap, t.L.size), 0);
  });
}

TEST_P(WriteBack, StorageTheCpuRewroteKeepsTheCpuBytes) {
  texels_in_guest(GetParam(), [](u64 heap) {
    const tex_t t = at_heap(heap, RGBA8UI);
    Tex *e = texel_entry(t);
    ASSERT_NE(e, nullptr);
    gpu_clear(e, 0x11, 3);
    memset(reinterpret_cast<void *>(heap), 0x77, t.L.size);
    perf_set_overlay(2);  // statistics on: the counters count
    const i64 done = perf_counted(PERF_CNT_WB), skipped = perf_counted(PERF_CNT_WB_SKIP);
    vk_texture_write_back(heap, t.L.size);
    EXPECT_EQ(perf_counted(PERF_CNT_WB), done);
    EXPECT_EQ(perf_counted(PERF_CNT_WB_SKIP), skipped + 1);
    EXPECT_EQ(bytes_at(heap, t.L.size), std::vector<u8>(t.L.size, 0x77));
    EXPECT_EQ(e->gpu_dirty.load(), 0);
  });
}

// The CPU rewrote page 1 alone: it keeps the CPU's bytes, pages 0, 2 and 3 get the GPU's.
TEST_P(WriteBack, PartialRewriteKeepsTheCpuPagesAndTakesTheGpuElsewhere) {
  texels_in_guest(GetParam(), [](u64 heap) {
    const tex_t t = at_heap(heap, RGBA8UI);
    Tex *e = texel_entry(t);
    ASSERT_NE(e, nullptr);
    gpu_clear(e, 0x11, 3);
    memset(reinterpret_cast<void *>(heap + kPage), 0x77, kPage);
    vk_texture_write_back(heap, t.L.size);
    const std::vector<u8> got = bytes_at(heap, t.L.size);
    for (u64 p = 0; p < 4; p++)
      EXPECT_EQ(std::vector<u8>(got.begin() + p * kPage, got.begin() + (p + 1) * kPage),
                std::vector<u8>(kPage, p == 1 ? 0x77 : 0x11))
          << "page " << p;
    EXPECT_EQ(e->gpu_dirty.load(), 0);
  });
}

// Two descriptions of one storage, both written by the GPU: the later GPU write lands last,
// whichever of them the owned list holds first.
TEST_P(WriteBack, SharedStorageIsWrittenBackOldestGpuWriteFirst) {
  for (int newer_first = 0; newer_first < 2; newer_first++) {
    SCOPED_TRACE(newer_first ? "RGBA8 written last" : "R32 written last");
    texels_in_guest(GetParam(), [&](u64 heap) {
      Tex *a = texel_entry(at_heap(heap, RGBA8UI));
      Tex *b = texel_entry(at_heap(heap, R32UI));
      ASSERT_NE(a, nullptr);
      ASSERT_NE(b, nullptr);
      ASSERT_NE(a, b);
      gpu_clear(newer_first ? b : a, newer_first ? 0x22 : 0x11, 3);
      gpu_clear(newer_first ? a : b, newer_first ? 0x11 : 0x22, 4);
      vk_texture_write_back(heap, 16);
      // A clear of R32 stores its value in the texel's first byte.
      std::vector<u8> want(4 * kPage, newer_first ? 0x11 : 0);
      if (!newer_first)
        for (u64 i = 0; i < want.size(); i += 4) want[i] = 0x22;
      EXPECT_EQ(bytes_at(heap, 4 * kPage), want);
    });
  }
}

TEST_P(WriteBack, SmallTexturesGoBackAtTheFenceTheirWriteIsCompleteAt) {
  texels_in_guest(GetParam(), [](u64 heap) {
    const tex_t early = texel_tex(T2D, RGBA8UI, 8, 8, 1, 1, heap, 1);
    const tex_t late = texel_tex(T2D, RGBA8UI, 8, 8, 1, 1, heap + 2 * kPage, 1);
    Tex *e = texel_entry(early), *l = texel_entry(late);
    ASSERT_NE(e, nullptr);
    ASSERT_NE(l, nullptr);
    gpu_clear(e, 0x33, 5);
    gpu_clear(l, 0x44, 9);
    EXPECT_EQ(vk_texture_small_dirty(), 1);
    vk_texture_write_back_small(6);
    EXPECT_EQ(bytes_at(heap, 32), std::vector<u8>(32, 0x33));  // the first row of texels
    EXPECT_EQ(bytes_at(heap + 2 * kPage, 32), std::vector<u8>(32, 0));
    EXPECT_EQ(e->gpu_dirty.load(), 0);
    EXPECT_EQ(l->gpu_dirty.load(), 1);
    EXPECT_EQ(vk_texture_small_dirty(), 1);
    vk_texture_write_back_small(9);
    EXPECT_EQ(bytes_at(heap + 2 * kPage, 32), std::vector<u8>(32, 0x44));
    EXPECT_EQ(vk_texture_small_dirty(), 0);
  });
}

// The back end's notices reach the write-back: a guest read of a range the GPU wrote, and the
// CPU's wait for a fence that completes a small texture's GPU write.
TEST_P(WriteBack, TheBackEndsNoticesWriteBack) {
  texels_in_guest(GetParam(), [](u64 heap) {
    vk_backend_install();
    gfx_backend_forget();
    const GfxBackend *be = gfx_backend();
    ASSERT_STREQ(be->name, "vulkan");
    vk_tex_install();
    const tex_t big = texel_tex(T2D, RGBA8UI, 256, 128, 1, 1, heap, 1);  // 128 KiB: only a guest read
    const tex_t small = texel_tex(T2D, RGBA8UI, 8, 8, 1, 1, heap + 64 * kPage, 1);
    Tex *b = texel_entry(big), *s = texel_entry(small);
    ASSERT_NE(b, nullptr);
    ASSERT_NE(s, nullptr);
    gpu_clear(b, 0x21, 2);
    gpu_clear(s, 0x42, 4);
    be->cpu_synced(3);  // before the small texture's write completes: it stays
    EXPECT_EQ(bytes_at(heap + 64 * kPage, 32), std::vector<u8>(32, 0));
    be->cpu_synced(4);
    EXPECT_EQ(bytes_at(heap + 64 * kPage, 32), std::vector<u8>(32, 0x42));
    EXPECT_EQ(bytes_at(heap, 64), std::vector<u8>(64, 0)) << "only a guest read brings the big one back";
    be->guest_read(heap + 100, 4);
    EXPECT_EQ(bytes_at(heap, big.L.size), std::vector<u8>(big.L.size, 0x21));
    vk_sync_shutdown();
    gfx_set_vulkan_backend(nullptr);
    gfx_backend_forget();
  });
}

INSTANTIATE_TEST_SUITE_P(Watch, WriteBack, ::testing::Values((int)PLAT_WATCH_TRAP, (int)PLAT_WATCH_KERNEL),
                         [](const auto &i) { return std::string(i.param == PLAT_WATCH_TRAP ? "Trap" : "Kernel"); });
