// Two threads make and release textures while a third trims and counts: the released list stays
// whole (its count and bytes match its entries) whoever held the registry at each step.
#include <thread>

#include "gfx/vk/tex/evict/vk_tex_evict.h"
#include "tests/vk/tex/evict/evict_world.h"

namespace {

constexpr u64 kBase = 0x10000000;
constexpr int kRounds = 150;

using EvictThreads = EvictWorld;

TEST_F(EvictThreads, ReleasesTrimsAndCensusesKeepTheListWhole) {
  start();
  auto maker = [](u64 base) {
    for (int i = 0; i < kRounds; i++) {
      Tex *e = entry(rgba(16, 16, base + (u64)(i % 40) * 0x1000, i & 1));
      if (e && !e->released) let_go(e);
    }
  };
  std::thread a(maker, kBase);
  std::thread b(maker, kBase + 0x1000000);
  std::thread t([] {
    VkTexCensus s;
    for (int i = 0; i < kRounds; i++) {
      vk_texture_trim(i % 3 ? 4096 : 1);
      vk_texture_census(&s);
    }
  });
  a.join();
  b.join();
  t.join();

  tex_lock_enter();
  int n = 0;
  u64 bytes = 0;
  for (Tex *e = rel_head; e; e = e->rel_next) {
    EXPECT_TRUE(e->released);
    EXPECT_EQ(qgx_hm_get(&tex_reg.by_key, &e->key), e);
    n++;
    bytes += e->rel_bytes;
  }
  EXPECT_EQ(n, nreleased);
  EXPECT_EQ(bytes, released_bytes);
  tex_lock_leave();
  VkTexCensus s;
  vk_texture_census(&s);
  EXPECT_EQ(s.released, (u64)n);
  EXPECT_EQ(s.bytes_released, bytes);
}

}  // namespace
