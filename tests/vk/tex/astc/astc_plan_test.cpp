// The plan of a GPU decode without a device: large regions cut into bands of whole block rows,
// regions taken into chunks of at most 32 MiB of decoded texels, and the scratch areas.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "gfx/vk/tex/astc/vk_astc_int.h"
#include "tests/vk/tex/astc/astc_world.h"

namespace {

std::vector<VkAstcRegion> split(const std::vector<VkAstcRegion> &in, u32 bw, u32 bh) {
  VkAstcRegion *p = nullptr;
  const u32 n = astc_split_regions(in.data(), (u32)in.size(), bw, bh, &p);
  std::vector<VkAstcRegion> out(p, p + n);
  free(p);
  return out;
}

std::vector<u32> heights(const std::vector<VkAstcRegion> &r) {
  std::vector<u32> h;
  for (const VkAstcRegion &x : r) h.push_back(x.h);
  return h;
}

TEST(AstcSplit, LargeRegionsBecomeBandsOfWholeBlockRows) {
  struct Case {
    const char *name;
    u32 w, h, bw, bh;
    std::vector<u32> want;
  } cases[] = {
      // 32 MiB / 16384 bytes a row = 2048 rows, cut down to a multiple of 12 (6 and 4).
      {"4096x4096 6x6", 4096, 4096, 6, 6, {2040, 2040, 16}},
      // 32 MiB / 12000 bytes = 2796 rows: multiples of 20 for block height 5, of 8 for 8.
      {"3000x6000 5x5", 3000, 6000, 5, 5, {2780, 2780, 440}},
      {"3000x6000 8x8", 3000, 6000, 8, 8, {2792, 2792, 416}},
      {"3000x6000 10x10", 3000, 6000, 10, 10, {2780, 2780, 440}},
      {"3000x6000 12x12", 3000, 6000, 12, 12, {2796, 2796, 408}},
      {"3000x6000 4x4", 3000, 6000, 4, 4, {2796, 2796, 408}},
      // Exactly 32 MiB, and less: whole.
      {"2048x4096 stays whole", 2048, 4096, 4, 4, {4096}},
      {"1000x7 stays whole", 1000, 7, 12, 12, {7}},
      // A row above 32 MiB: bands of one step.
      {"rows wider than 32 MiB", 9000000, 10, 4, 4, {4, 4, 2}},
  };
  for (const Case &c : cases) {
    const std::vector<VkAstcRegion> p = split({astc_region(0, c.w, c.h)}, c.bw, c.bh);
    EXPECT_EQ(heights(p), c.want) << c.name;
  }
}

TEST(AstcSplit, BandsStartOnTheirBlockRowsAndKeepTheDestination) {
  VkAstcRegion r = astc_region(4096, 4096, 4096, 3, 5);
  r.offset = {8, 12, 0};
  r.lw = 5000;
  r.lh = 6000;
  const std::vector<VkAstcRegion> p = split({r}, 6, 6);
  ASSERT_EQ(p.size(), 3u);
  const u64 row_bytes = (4096 + 5) / 6 * 16;  // 683 blocks
  for (size_t i = 0; i < p.size(); i++) {
    EXPECT_EQ(p[i].src, 4096 + row_bytes * (2040 / 6) * i) << i;
    EXPECT_EQ(p[i].offset.y, 12 + 2040 * (i32)i) << i;
    EXPECT_EQ(p[i].offset.x, 8);
    EXPECT_EQ(p[i].w, 4096u);
    EXPECT_EQ(p[i].slices, 1u);
    EXPECT_EQ(p[i].level, 3u);
    EXPECT_EQ(p[i].layer, 5u);
    EXPECT_EQ(p[i].lw, 5000u);
    EXPECT_EQ(p[i].lh, 6000u);
  }
}

TEST(AstcSplit, EachSliceIsCutByItselfAndSmallRegionsStayBetween) {
  VkAstcRegion big = astc_region(0, 2048, 2048);  // 16 MiB a slice, 48 MiB in all
  big.slices = 3;
  big.offset = {0, 0, 4};
  const VkAstcRegion small = astc_region(777, 16, 16);
  const std::vector<VkAstcRegion> p = split({small, big, small}, 8, 8);
  ASSERT_EQ(p.size(), 5u);
  EXPECT_EQ(p[0].src, 777u);
  const u64 slice_bytes = 256ull * 256 * 16;
  for (u32 z = 0; z < 3; z++) {
    EXPECT_EQ(p[1 + z].src, z * slice_bytes);
    EXPECT_EQ(p[1 + z].h, 2048u);
    EXPECT_EQ(p[1 + z].slices, 1u);
    EXPECT_EQ(p[1 + z].offset.z, 4 + (i32)z);
  }
  EXPECT_EQ(p[4].src, 777u);
}

struct PlanOut {
  std::vector<AstcChunk> chunks;
  AstcPlan plan;
};

PlanOut plan(const std::vector<VkAstcRegion> &r, u32 bw, u32 bh, u32 bc_block, u64 align) {
  PlanOut o;
  o.chunks.resize(r.size() + 1);
  astc_plan(r.data(), (u32)r.size(), bw, bh, bc_block, align, o.chunks.data(), &o.plan);
  o.chunks.resize(o.plan.chunks);
  return o;
}

// Regions of the given decoded MiB (w 1024, h = MiB x 256).
std::vector<VkAstcRegion> of_mib(std::initializer_list<u32> mib) {
  std::vector<VkAstcRegion> r;
  for (u32 m : mib) r.push_back(astc_region(0, 1024, m * 256));
  return r;
}

TEST(AstcChunks, ARegionThatWouldPassThirtyTwoMiBStartsTheNextChunk) {
  struct Case {
    const char *name;
    std::vector<VkAstcRegion> r;
    std::vector<std::pair<u32, u32>> want;  // first, count
  } cases[] = {
      {"12 + 12 fit, the third starts a chunk", of_mib({12, 12, 12}), {{0, 2}, {2, 1}}},
      {"16 + 16 is exactly 32 MiB", of_mib({16, 16, 1}), {{0, 2}, {2, 1}}},
      {"31 then 2", of_mib({31, 2, 30}), {{0, 1}, {1, 2}}},
      {"one region alone", of_mib({32}), {{0, 1}}},
      {"above 32 MiB on its own", {astc_region(0, 9000000, 4), astc_region(0, 4, 4)}, {{0, 1}, {1, 1}}},
  };
  for (const Case &c : cases) {
    const PlanOut o = plan(c.r, 4, 4, 0, 16);
    std::vector<std::pair<u32, u32>> got;
    for (const AstcChunk &k : o.chunks) got.push_back({k.first, k.count});
    EXPECT_EQ(got, c.want) << c.name;
  }
}

TEST(AstcChunks, ScratchAreasAreTheLargestChunkSumsAligned) {
  // 5x5 blocks: a 10x10 region has 2x2 blocks (64 bytes), 400 bytes of texels, 3x3 BC7 blocks.
  const std::vector<VkAstcRegion> r = {astc_region(0, 10, 10), astc_region(64, 10, 10), astc_region(0, 1, 1)};
  PlanOut o = plan(r, 5, 5, 16, 256);
  ASSERT_EQ(o.plan.chunks, 1u);
  EXPECT_EQ(o.chunks[0].in, 64u + 64 + 16);
  EXPECT_EQ(o.chunks[0].out, 400u + 400 + 4);
  EXPECT_EQ(o.chunks[0].bc, 144u + 144 + 16);
  EXPECT_EQ(o.plan.in_area, 256u);
  EXPECT_EQ(o.plan.out_area, 1024u);
  EXPECT_EQ(o.plan.bc_area, 304u);
  EXPECT_EQ(o.plan.texels, 201u);
  o = plan(r, 5, 5, 8, 4);  // BC1 blocks; alignment at least 16
  EXPECT_EQ(o.plan.in_area, 144u);
  EXPECT_EQ(o.plan.out_area, 816u);
  EXPECT_EQ(o.plan.bc_area, 152u);
  o = plan(r, 5, 5, 0, 16);
  EXPECT_EQ(o.plan.bc_area, 0u);
  o = plan({}, 4, 4, 16, 16);
  EXPECT_EQ(o.plan.chunks, 0u);
  EXPECT_EQ(o.plan.texels, 0u);
}

}  // namespace
