// The decoder shader's table: its offsets, a few values the ASTC format fixes, and every value
// equal to the CPU decoder's unquantisation.
#include "gfx/vk/tex/astc/astc_tables.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "gfx/qgx/tex/tex_astc_int.h"

namespace {

u32 word(const u8 *t, int i) {
  u32 v;
  memcpy(&v, t + 4 * i, 4);
  return v;
}

std::vector<u8> filled() {
  std::vector<u8> t(ASTC_TABLE_BYTES + 8, 0xCC);
  astc_fill_tables(t.data());
  return t;
}

}  // namespace

TEST(AstcTables, OffsetsFollowTheRangeSizes) {
  const std::vector<u8> t = filled();
  const u32 weights[12] = {112, 114, 117, 121, 126, 132, 140, 150, 162, 178, 198, 222};
  const u32 colours[16] = {256, 262, 270, 280, 292, 308, 328, 352, 384, 424, 472, 536, 616, 712, 840, 1000};
  for (int i = 0; i < 12; i++) EXPECT_EQ(word(t.data(), i), weights[i]) << "weight range " << i;
  for (int i = 0; i < 16; i++) EXPECT_EQ(word(t.data(), 12 + i), colours[i]) << "colour range " << i + 4;
  EXPECT_EQ(t[254], 0);
  EXPECT_EQ(t[255], 0);
  EXPECT_EQ(t[ASTC_TABLE_BYTES], 0xCC) << "written past the table";
}

TEST(AstcTables, KnownValues) {
  const std::vector<u8> t = filled();
  struct Known {
    u32 at;
    std::vector<u8> values;
  } known[] = {
      {112, {0, 64}},                   // 2 weight levels
      {114, {0, 32, 64}},               // 3 weight levels: one trit
      {121, {0, 16, 32, 48, 64}},       // 5 weight levels: one quint
      {126, {0, 64, 12, 52, 25, 39}},   // 6 weight levels: a trit above one bit, in code order
      {222, {0, 2, 4, 6, 8, 10}},       // 32 weight levels: bit replication, up to 64
      {256, {0, 255, 51, 204, 102, 153}},  // 6 colour levels
      {1000, {0, 255, 4, 251, 8, 247}},    // 192 colour levels: a trit above six bits
  };
  for (const Known &k : known)
    for (size_t i = 0; i < k.values.size(); i++) EXPECT_EQ(t[k.at + i], k.values[i]) << "byte " << k.at + i;
}

TEST(AstcTables, EveryValueEqualsTheCpuDecoders) {
  const std::vector<u8> t = filled();
  for (int r = 0; r < 12; r++)
    for (int v = 0; v < astc_ranges[r].levels; v++)
      ASSERT_EQ(t[word(t.data(), r) + v], astc_unq_weight(r, v)) << "weight range " << r << " value " << v;
  for (int r = 4; r < 20; r++)
    for (int v = 0; v < astc_ranges[r].levels; v++)
      ASSERT_EQ(t[word(t.data(), 12 + r - 4) + v], astc_unq_color(r, v)) << "colour range " << r << " value " << v;
}
