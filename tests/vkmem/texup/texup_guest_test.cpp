// Freshness of mirrored textures in guest memory on each write-watch back end: storage not written
// since the last upload is not uploaded again, a CPU write makes the next check upload it (plain
// and per-epoch snapshot checks), and only whole pages of the storage count as rewritten. Each
// case runs in a child that picks its back end before it reserves guest memory; validation is on.
#include <gtest/gtest.h>
#include <unistd.h>
#include <vk_mem_alloc.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include "core/memory/memory.h"
#include "core/memory/memory_int.h"
#include "gfx/qgx/api/qgx_obj.h"
#include "gfx/qgx/tex/qgx_tex.h"
#include "gfx/qgx/tex/tex_deswizzle.h"
#include "gfx/vk/device/vk_device.h"
#include "gfx/vk/device/vk_hooks.h"
#include "gfx/vk/mem/upload/vk_upload.h"
#include "gfx/vk/rec/vk_rec.h"
#include "gfx/vk/tex/image/tex_image_int.h"
#include "gfx/vk/tex/image/vk_tex_image.h"
#include "gfx/vk/tex/upload/upload_int.h"
#include "gfx/vk/mem/wgen/vk_wgen.h"
#include "gfx/vk/mem/wgen/vk_wgen_int.h"
#include "platform/plat_vm.h"
#include "tests/support/child.h"
#include "tests/support/guest_device_child.h"
#include "tests/support/vk_image_read.h"

namespace {

constexpr u64 kMiB = 1ull << 20, kHeap = 16 * kMiB;
constexpr u32 kSide = 64;  // RGBA8 64x64: 16 KiB of storage

class TexUpGuest : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    if (const char *why = plat_mem_watch_unavailable(GetParam())) GTEST_SKIP() << why;
  }
};

// Runs body in a child on the back end with a committed heap and a validated device.
void child(int backend, const std::function<void(u64 heap)> &body) {
  guest_device_child(backend, kHeap, [] {
    vk_tex_image_install();
    tex_image_test_reset();
    tex_upload_test_reset();
  }, body);
}

// A mirrored RGBA8 texture at storage addr whose pool object lies at pool.
tex_t texture_at(u64 addr, u64 pool) {
  auto *p = (pool_t *)(uintptr_t)pool;
  p->magic = QGX_POOL_MAGIC;
  p->flags = QGX_MEMORY_POOL_FLAGS_CPU_UNCACHED;
  tex_t t{};
  t.d.target = QGX_TEXTURE_TARGET_2D;
  t.d.format = QGX_FORMAT_RGBA8;
  t.d.width = t.d.height = kSide;
  t.d.depth = t.d.levels = 1;
  qgx_tex_layout(&t.d, &t.L);
  t.mem = addr;
  t.pool = pool;
  for (u64 i = 0; i < t.L.size; i++) ((volatile u8 *)(uintptr_t)addr)[i] = (u8)(i * 31 + 5);
  return t;
}

Tex *make(const tex_t &t) {
  TexKey k{};
  make_key(&t, &k);
  tex_lock_enter();
  Tex *e = create_tex(&t, &k, 0);
  tex_lock_leave();
  return e;
}

void check(Tex *e, int snap) {
  tex_lock_enter();
  if (snap) make_fresh_snap(e);
  else make_fresh(e);
  tex_lock_leave();
  vk_upload_flush(1);
}

std::vector<u8> image_bytes(const Tex *e) {
  return vk_test_read_image(e->pub.image, 0, 0, {kSide, kSide, 1}, (u64)kSide * kSide * 4);
}

std::vector<u8> storage_rows(const tex_t &t) {
  std::vector<u8> out((u64)kSide * kSide * 4);
  EXPECT_EQ(qgx_deswizzle(&t.d, 0, 0, (const void *)(uintptr_t)t.mem, out.data(), kSide * 4), 0);
  return out;
}

void drop(Tex *e) {
  tex_lock_enter();
  destroy_tex(e);
  tex_lock_leave();
}

TEST_P(TexUpGuest, UnwrittenStorageIsNotUploadedAgainAndAWriteIsUploaded) {
  child(GetParam(), [](u64 heap) {
    EXPECT_EQ(hash_untracked(), 0);
    const tex_t t = texture_at(heap + kMiB, heap);
    Tex *e = make(t);
    ASSERT_NE(e, nullptr);
    ASSERT_TRUE(e->pub.mirrored);
    for (int snap : {0, 1}) {
      SCOPED_TRACE(snap ? "snapshot checks" : "plain checks");
      const u32 n0 = e->n_up;
      tex_submit_epoch.fetch_add(1);
      check(e, snap);
      EXPECT_EQ(e->n_up, n0 + (n0 == 0)) << "only the first check uploads";
      EXPECT_EQ(image_bytes(e), storage_rows(t));
      tex_submit_epoch.fetch_add(1);
      check(e, snap);
      EXPECT_EQ(e->n_up, n0 + (n0 == 0)) << "nothing written since";
      ((volatile u8 *)(uintptr_t)t.mem)[5000] ^= 0xFF;
      tex_submit_epoch.fetch_add(1);
      check(e, snap);
      EXPECT_EQ(e->n_up, n0 + (n0 == 0) + 1) << "written since";
      EXPECT_EQ(image_bytes(e), storage_rows(t));
    }
    tex_lock_enter();
    TexUploadStats st;
    tex_upload_stats_take(&st);
    tex_lock_leave();
    EXPECT_EQ(st.n, 2u);
    EXPECT_EQ(st.checks, 3u);
    drop(e);
  });
}

TEST_P(TexUpGuest, OnlyWholePagesOfTheStorageCountAsRewritten) {
  child(GetParam(), [](u64 heap) {
    // The storage starts and ends inside pages it shares with other data.
    const tex_t t = texture_at(heap + kMiB + 2048, heap);
    volatile u8 *g = (volatile u8 *)(uintptr_t)t.mem;
    Tex *e = make(t);
    ASSERT_NE(e, nullptr);
    u64 since = 0;
    storage_rewritten(e, 0, &since);
    g[-1] = 1;           // the shared page before the storage
    g[t.L.size] = 1;     // the shared page after it
    u64 now = 0;
    EXPECT_EQ(storage_rewritten(e, since, &now), 0);
    g[t.L.size / 2] = 1;  // a whole page of the storage
    EXPECT_GT(storage_rewritten(e, now, &now), 0);
    drop(e);
  });
}

// Write generations are 64-bit numbers: past 2^32 an entry that remembered a narrower copy would
// see every check as a change and upload at each one.
TEST_P(TexUpGuest, GenerationsPastTwoTo32StillSeeUnwrittenStorage) {
  child(GetParam(), [](u64 heap) {
    gen_lock_x();
    wgen_set_now(0xfffffff0ull);
    plat_mutex_unlock(&gen_lock);
    const tex_t t = texture_at(heap + kMiB, heap);
    Tex *e = make(t);
    ASSERT_NE(e, nullptr);
    tex_submit_epoch.fetch_add(1);
    check(e, 0);
    for (int i = 0; i < 32; i++) {  // well past 2^32
      ((volatile u8 *)(uintptr_t)t.mem)[5000] ^= 0xFF;
      tex_submit_epoch.fetch_add(1);
      check(e, 0);
    }
    u64 gen = 0;
    vk_mem_changed(t.mem, 1, 0, &gen);
    ASSERT_GT(gen, 0xffffffffull) << "the generations went past 2^32";
    const u32 n = e->n_up;
    tex_submit_epoch.fetch_add(1);
    check(e, 0);
    EXPECT_EQ(e->n_up, n) << "nothing written since the last upload";
    EXPECT_EQ(image_bytes(e), storage_rows(t));
    drop(e);
  });
}

INSTANTIATE_TEST_SUITE_P(Backends, TexUpGuest, ::testing::Values(PLAT_WATCH_TRAP, PLAT_WATCH_KERNEL),
                         [](const ::testing::TestParamInfo<int> &i) {
                           return std::string(i.param == PLAT_WATCH_TRAP ? "trap" : "kernel");
                         });

}  // namespace
