// The shadow lines, and the whole-pool copy of a pool the write watch cannot answer for.
#include "core/memory/memory.h"
#include "gfx/vk/mem/wgen/vk_wgen.h"
#include "tests/vkmem/shadow/shadow_rig.h"

using namespace shd;

namespace {
constexpr u64 kPage = 4096;

// With shadows on the log gives the storage and sync figures since the last line, then starts
// them again; with shadows off it says nothing.
TEST(ShadowLog, FiguresSinceTheLastLine) {
  for (const char *on : {"1", "0"}) {
    SCOPED_TRACE(on);
    const int shadows = on[0] == '1';
    std::string out = shadow_child(0, {{"KZV_SHADOW", on}}, [&](VkCtx *c, u64 heap) {
      PoolRec *r = backed(c, heap + 0x800000, 0x100000);
      if (shadows) {
        touch_sync(r, 1);
        touch_sync(r, 2);
      }
      shadow_log(600);
      shadow_log(660);
      retire(c, r);
    });
    EXPECT_EQ(bkt::count(out, "mem: shadow at frame 600: 1 pools 1.0 MiB; since the last: 2 pool syncs, "), shadows)
        << out;
    EXPECT_EQ(bkt::count(out, "mem: shadow at frame 660: 1 pools 1.0 MiB; since the last: 0 pool syncs, 0 queries, "
                              "0.0 MiB copied in (0 untracked), 0.0 MiB written back, 0.00 ms, 0 GPU writes pending;"),
              shadows)
        << out;
    EXPECT_EQ(bkt::count(out, "mem: shadow sync by step since the last line, ms: captures applied "), 2 * shadows) << out;
    EXPECT_EQ(bkt::count(out, "mem: hot shadow pools since the last line: 0 syncs without protecting, 0 written pages "
                              "copied\n"),
              2 * shadows)
        << out;
  }
}

// A pool whose write-watch query fails is copied whole, and counted as untracked.
TEST(ShadowSyncUntracked, CopiedWhole) {
  shadow_child(0, {{"KZV_SHADOW", "1"}}, [](VkCtx *c, u64 heap) {
    const u64 addr = heap + 0x900000;
    PoolRec *r = backed(c, addr, 6 * kPage);
    touch_sync(r, 1);
    const ShadowStats s0 = stats();
    gen_placed_add(r->import_lo, r->import_hi);  // queries over it answer untracked
    touch_sync(r, 2);
    gen_placed_remove(r->import_lo, r->import_hi);
    const ShadowStats s1 = stats();
    EXPECT_EQ(s1.untracked - s0.untracked, 1u);
    EXPECT_EQ(s1.copied - s0.copied, 6 * kPage);
    retire(c, r);
  });
}

}  // namespace
