// Which guest ranges lack what the GPU wrote, asked at every guest read: entries on the owned list
// found from the range by bisection, looking back as far as the largest texture listed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>
#include <vector>

#include "gfx/qgx/host/gfx.h"
#include "gfx/qgx/host/gfx_int.h"
#include "gfx/vk/device/vk_device.h"
#include "gfx/vk/replay/vk_backend.h"
#include "gfx/vk/sync/vk_sync.h"
#include "gfx/vk/tex/install/vk_tex_install.h"
#include "gfx/vk/tex/reg/tex_reg_int.h"
#include "gfx/vk/tex/texels/vk_tex_texels.h"

namespace {

struct Listed {
  u64 addr, size;
  int dirty;
  u64 gpu_fence, wr_fence;
};

class OwnedWorld {
 protected:
  std::vector<Tex *> made;
  // Entries are zeroed C memory with only the fields the lookups need filled in. Each is added
  // under the texture lock and kept in made, because forget() has to free it.
  void list(const std::vector<Listed> &l) {
    for (const Listed &x : l) {
      Tex *e = (Tex *)calloc(1, sizeof(Tex));
      e->key.addr = x.addr;
      e->t.L.size = x.size;
      e->gpu_dirty = (u8)x.dirty;
      e->gpu_fence = x.gpu_fence;
      e->wr_fence = x.wr_fence;
      tex_lock_enter();
      own_add(e);
      own_add(e);  // listed once
      tex_lock_leave();
      made.push_back(e);
    }
  }
  // The list is emptied under its lock before the entries are freed, so it never holds a pointer
  // to freed memory.
  void forget() {
    plat_mutex_lock(&owned_lock);
    free(tex_owned.e);
    tex_owned = OwnedList{};
    plat_mutex_unlock(&owned_lock);
    for (Tex *e : made) free(e);
    made.clear();
  }
};

// Listed out of address order; the large one makes queries look back 1 MiB.
const std::vector<Listed> kSet = {
    {0x30000, 0x1000, 0, 0, 100},    // clean: its write fence does not count
    {0x10000, 0x4000, 1, 5, 7},      //
    {0x20000, 0x100000, 1, 9, 2},    // large
    {0x18000, 0x1000, 1, 3, 0},      //
};

struct Query {
  const char *name;
  u64 addr, size;
  int stale;
  u64 fence;
};
// GoogleTest finds this by its name and prints the case's name rather than the raw bytes of the
// struct.
void PrintTo(const Query &q, std::ostream *os) { *os << q.name; }

// Ranges end before addr + size. The expected fence is the highest gpu_fence or wr_fence among the
// dirty entries touched: TwoEntries meets fences 5 and 7, then 3 and 0, so 7. FarIntoTheLargeOne
// must look back past the nearer entry at 0x30000 to the one starting at 0x20000. Empty and
// wrapping ranges count as not stale.
const Query kQueries[] = {
    {"FirstByte", 0x10000, 1, 1, 7},
    {"LastByte", 0x13FFF, 1, 1, 7},
    {"JustPast", 0x14000, 0x1000, 0, 0},
    {"JustBefore", 0xF000, 0x1000, 0, 0},
    {"TwoEntries", 0x13000, 0x6000, 1, 7},
    {"CleanEntryInsideALargeOne", 0x30000, 0x10, 1, 9},
    {"FarIntoTheLargeOne", 0x100000, 1, 1, 9},
    {"PastEverything", 0x120000, 0x1000, 0, 0},
    {"Everything", 0, ~0ull, 1, 9},
    {"Empty", 0x10000, 0, 0, 0},
    {"WrapsAround", ~0ull - 5, 100, 0, 0},
};

class StaleQuery : public OwnedWorld, public ::testing::TestWithParam<Query> {
 protected:
  void SetUp() override { list(kSet); }
  void TearDown() override { forget(); }
};

}  // namespace

TEST_P(StaleQuery, AnswersFromTheDirtyEntriesOverlappingTheRange) {
  const Query &q = GetParam();
  EXPECT_EQ(vk_texture_cpu_stale(q.addr, q.size), q.stale);
  EXPECT_EQ(vk_texture_dirty_fence(q.addr, q.size), q.fence);
  plat_mutex_lock_shared(&owned_lock);
  // The four entries were each added twice and out of order, so this count and the loop below show
  // that own_add drops duplicates and keeps the address order that bisection relies on.
  EXPECT_EQ(tex_owned.n, 4);
  for (int i = 1; i < tex_owned.n; i++) EXPECT_LE(tex_owned.e[i - 1]->key.addr, tex_owned.e[i]->key.addr);
  plat_mutex_unlock_shared(&owned_lock);
}

// The names become part of the test names, so they must be unique and free of spaces and
// punctuation.
INSTANTIATE_TEST_SUITE_P(Ranges, StaleQuery, ::testing::ValuesIn(kQueries),
                         [](const auto &i) { return std::string(i.param.name); });

namespace {

// The hook's lambda captures nothing, so it notes its calls in this global.
std::vector<std::pair<u64, u64>> written_back;

class GuestRead : public OwnedWorld, public ::testing::Test {
 protected:
  void SetUp() override {
    vk_backend_install();
    gfx_backend_forget();
    be = gfx_backend();
    ASSERT_STREQ(be->name, "vulkan");
    vk_hooks_reset();
    vk_tex_install();
    // Replaces the hook after vk_tex_install, so that the installation cannot put another one over
    // it.
    vk_hooks.texture_write_back = [](u64 a, u64 s) { written_back.push_back({a, s}); };
    written_back.clear();
    // No fences: nothing to wait for before the write-back.
    list({{0x10000, 0x4000, 1, 0, 0}, {0x20000, 0x1000, 0, 0, 0}});
  }
  void TearDown() override {
    forget();
    vk_sync_shutdown();
    vk_shutdown();
    vk_hooks_reset();
    gfx_set_vulkan_backend(nullptr);
    gfx_backend_forget();
  }
  const GfxBackend *be = nullptr;
};

}  // namespace

// The hook gets the range that was read, 0x100 bytes at 0x12000, and not the whole texture of
// 0x4000 bytes around it.
TEST_F(GuestRead, WritesBackOnlyRangesTheGpuLeftStale) {
  be->guest_read(0x20000, 0x1000);  // clean
  be->guest_read(0x8000, 0x1000);   // nothing listed
  EXPECT_TRUE(written_back.empty());
  be->guest_read(0x12000, 0x100);
  ASSERT_EQ(written_back.size(), 1u);
  EXPECT_EQ(written_back[0].first, 0x12000u);
  EXPECT_EQ(written_back[0].second, 0x100u);
}
