// The reference program's pictures (vkref, a plain Vulkan program) on the software driver with the
// validation layer: frames 0, 1 and 5 hold the table of expected texels, two runs give the same
// bytes, the heavy kind and the plain drawing of the task and mesh rectangles give the same
// picture, and a frame's picture does not pass another frame's rows.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/child.h"
#include "tests/vk/exec/frame/frame_texels.h"
#include "tests/vk/exec/frame/frame_vkref.h"

namespace {

std::string picture_path(const std::string &dir, const std::string &name) { return dir + "/" + name + ".rgba"; }

// Rows of the table for frame k that the picture does not hold, as text (empty: all held).
std::string table_misses(const std::vector<u8> &px, u32 k) {
  std::string misses;
  for (const FrameTexel &t : kFrameTexels) {
    if (t.frame != k) continue;
    const u8 *p = &px[4 * ((size_t)t.y * kFramePictureSize + t.x)];
    if (p[0] != t.rgba[0] || p[1] != t.rgba[1] || p[2] != t.rgba[2] || p[3] != t.rgba[3]) {
      char line[128];
      snprintf(line, sizeof line, "(%u, %u): %u %u %u %u, expected %u %u %u %u\n", t.x, t.y, p[0], p[1], p[2], p[3],
               t.rgba[0], t.rgba[1], t.rgba[2], t.rgba[3]);
      misses += line;
    }
  }
  return misses;
}

class VkrefFrame : public ::testing::TestWithParam<u32> {};

TEST_P(VkrefFrame, HoldsTheTableAndRepeatsByteForByte) {
  const u32 k = GetParam();
  const std::string dir = test_dir("vkref_frame_" + std::to_string(k));
  const std::vector<u8> a = vkref_picture(k, {}, picture_path(dir, "a"));
  const std::vector<u8> b = vkref_picture(k, {}, picture_path(dir, "b"));
  ASSERT_EQ(a.size(), 4u * kFramePictureSize * kFramePictureSize);
  EXPECT_EQ(table_misses(a, k), "");
  EXPECT_TRUE(a == b) << "two runs of frame " << k << " differ";
}

TEST_P(VkrefFrame, HeavyAndPlainRectanglesDrawTheSamePicture) {
  const u32 k = GetParam();
  const std::string dir = test_dir("vkref_kinds_" + std::to_string(k));
  const std::vector<u8> light = vkref_picture(k, {}, picture_path(dir, "light"));
  // Fewer repetitions than the benchmark's, over the same number of passes: the same draws. The
  // heavy kind's second depth pass draws magenta where the first wrote depth, so a depth image not
  // shared between the two passes shows here.
  const std::vector<u8> heavy = vkref_picture(k, {"--heavy", "--reps", "64"}, picture_path(dir, "heavy"));
  const std::vector<u8> plain = vkref_picture(k, {"--no-mesh"}, picture_path(dir, "plain"));
  EXPECT_TRUE(light == heavy) << "the heavy kind of frame " << k << " draws another picture";
  EXPECT_TRUE(light == plain) << "the plain rectangles of frame " << k << " differ from the task and mesh draw";
}

INSTANTIATE_TEST_SUITE_P(Frames, VkrefFrame, ::testing::Values(0u, 1u, 5u));

// The table tells frames apart: the moving square, the storage image and the updated colour
// differ, so a picture left from another frame (a stale descriptor or update) fails it.
TEST(VkrefFrameTable, AnotherFramesPictureFailsTheRows) {
  const std::string dir = test_dir("vkref_stale");
  const std::vector<u8> f0 = vkref_picture(0, {}, picture_path(dir, "f0"));
  const std::vector<u8> f1 = vkref_picture(1, {}, picture_path(dir, "f1"));
  EXPECT_NE(table_misses(f0, 1), "");
  EXPECT_NE(table_misses(f1, 5), "");
  EXPECT_NE(table_misses(f1, 0), "");
}

}  // namespace
