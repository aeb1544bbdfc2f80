// The frame dump's sampled images without a device: which images are read back where they are
// sampled (volumes, textures KZV_DUMP_TEX names, small 8-bit 2D textures), each once per dump,
// how they are named (block-compressed ones as raw blocks), and what a dispatch's write undoes.
// The images' formats here are either undecoded or empty, so no copy is recorded.
#include <gtest/gtest.h>

#include <string>

#include "gfx/qgx/host/gfx.h"
#include "gfx/vk/device/vk_hooks.h"
#include "gfx/vk/diag/vk_dump_frame.h"
#include "gfx/vk/diag/vk_dump_img.h"
#include "gfx/vk/diag/vk_dump_int.h"
#include "gfx/vk/exec/vk_exec.h"
#include "tests/support/child.h"
#include "tests/support/logged.h"
#include "tests/support/png_check.h"

namespace {

// Drives the choice of sampled images by hand: SetUp arms a dump and moves the frame counter to
// the frame being recorded, then sampled() notes images, ends the pass and returns all of
// passes.txt so far. An image that was picked shows up as a line with the reason its copy was
// refused, and one that was not picked leaves no line. What has been noted lasts for the whole
// dump, so later calls in a test depend on earlier ones.
class DumpLuts : public testing::Test {
 protected:
  std::string dir;
  // The frame counter is global to the process; it is put back in TearDown so later tests see it
  // unchanged.
  u64 saved_frames = 0;
  VkExec ex{};
  void SetUp() override {
    dir = test_dir(std::string("dump_luts_") + testing::UnitTest::GetInstance()->current_test_info()->name());
    saved_frames = gfx_counters.frames;
    vk_dump_test_reset();
    // The counter must be set before arming, because the dumped frame is chosen from it: armed at
    // 9, the dump takes frame 11.
    gfx_counters.frames = 9;
    test_logged_lines([&] { EXPECT_EQ(vk_dump_rearm(dir.c_str(), 0, 0, 0), 1); });
    gfx_counters.frames = 10;  // the dumped frame (11) is being recorded
  }
  void TearDown() override {
    vk_dump_test_reset();
    gfx_counters.frames = saved_frames;
  }
  static VkTexImage image(uintptr_t h, VkImageType type, VkFormat f, u32 w, u32 hh, u32 d = 1, u32 samples = 1) {
    VkTexImage i{};
    // The handle is just a number that tells images apart; no Vulkan object stands behind it.
    i.image = reinterpret_cast<VkImage>(h);
    i.type = type;
    i.format = f;
    i.aspect = VK_IMAGE_ASPECT_COLOR_BIT;
    i.width = w, i.height = hh, i.depth = d, i.samples = samples;
    i.levels = i.layers = 1;
    return i;
  }
  // Notes the images as sampled, ends the pass, and returns the lines it wrote.
  std::string sampled(const std::vector<std::pair<int, VkTexImage>> &imgs, int storage = 0, int read = 1)
      NO_THREAD_SAFETY_ANALYSIS {
    // Noting the images, ending the pass and flushing the file happen under one hold of the
    // recording lock.
    plat_mutex_lock(&rec_lock);
    for (const auto &[id, img] : imgs) dump_lut_note(id, &img, storage);
    // 7 is the pass number, seen as pass_0007 in the names. A read of 0 stands for a pass that has
    // a skip reason.
    dump_luts_end(&ex, 7, read);
    // The file is read back by name below, so lines still in the stdio buffer would be missed.
    fflush(dst.passes_f);
    plat_mutex_unlock(&rec_lock);
    return file_text(dir + "/passes.txt");
  }
};

TEST_F(DumpLuts, WhichImagesAreReadAndTheirNames) {
  const VkTexImage volume = image(1, VK_IMAGE_TYPE_3D, VK_FORMAT_R4G4_UNORM_PACK8, 4, 4, 8);
  // The zero width does not keep it from being picked as a small texture; it only makes the copy
  // itself be refused as empty.
  const VkTexImage small = image(2, VK_IMAGE_TYPE_2D, VK_FORMAT_R8G8B8A8_UNORM, 0, 16);
  const VkTexImage big = image(3, VK_IMAGE_TYPE_2D, VK_FORMAT_R8G8B8A8_UNORM, 2048, 1024);
  const VkTexImage wide_fmt = image(4, VK_IMAGE_TYPE_2D, VK_FORMAT_R16G16B16A16_SFLOAT, 16, 16);
  const VkTexImage ms = image(5, VK_IMAGE_TYPE_2D, VK_FORMAT_R8_UNORM, 16, 16, 1, 4);
  const std::string first = sampled({{11, volume}, {12, small}, {13, big}, {14, wide_fmt}, {15, ms}, {11, volume}});
  // The number after the size is the VkFormat value: 1 for R4G4_UNORM_PACK8, 37 for
  // R8G8B8A8_UNORM. Volumes are named lut, 2D textures tex.
  EXPECT_EQ(first,
            "  3D tex 11 -> pass_0007_lut11_4x4x8_1_vk1.png skipped: format not decoded\n"
            "  2D tex 12 -> pass_0007_tex12_0x16x1_37_rgba8.png skipped: empty region\n")
      << "a volume and a small 8-bit texture, each once; not large, wider formats or multisampled";
  // sampled() returns the whole file, so equal text means the second pass added no line.
  EXPECT_EQ(sampled({{11, volume}, {12, small}}), first) << "once per dump";
}

TEST_F(DumpLuts, NamedTexturesAndBlocks) NO_THREAD_SAFETY_ANALYSIS {
  plat_mutex_lock(&rec_lock);
  // One entry of each kind: a texture id, a size, and a word that is neither and must not disturb
  // the other two.
  dump_luts_setting("21,64x32,bad");
  plat_mutex_unlock(&rec_lock);
  const VkTexImage by_id = image(1, VK_IMAGE_TYPE_2D, VK_FORMAT_BC1_RGB_UNORM_BLOCK, 0, 8);
  const VkTexImage by_size = image(2, VK_IMAGE_TYPE_2D, VK_FORMAT_BC7_UNORM_BLOCK, 64, 32);
  // One row taller than the named 64x32, so it shows that the size has to match exactly.
  const VkTexImage other = image(3, VK_IMAGE_TYPE_2D, VK_FORMAT_BC7_UNORM_BLOCK, 64, 33);
  // by_size is the one image here with a real extent, so the full cap is what stops its copy.
  // by_id still reports its empty region, so that is checked before the cap.
  png_bytes = 1ull << 31;  // no room left: nothing is copied
  const std::string s = sampled({{21, by_id}, {22, by_size}, {23, other}});
  EXPECT_EQ(s,
            "  2D tex 21 -> pass_0007_tex21_0x8x1_131_vk131_blocks.png skipped: empty region\n"
            "  2D tex 22 -> pass_0007_tex22_64x32x1_145_vk145_blocks.png skipped: PNG cap reached\n")
      << "BC1 as 8-byte blocks, BC7 as 16-byte ones; an unnamed BC texture is not read";
}

TEST_F(DumpLuts, StorageImagesAndSkippedPasses) {
  const VkTexImage small = image(2, VK_IMAGE_TYPE_2D, VK_FORMAT_R8_UNORM, 0, 16);
  const VkTexImage volume = image(1, VK_IMAGE_TYPE_3D, VK_FORMAT_R4G4_UNORM_PACK8, 4, 4, 2);
  EXPECT_EQ(sampled({{12, small}}, 1), "") << "small storage images are not lookup tables";
  // The volume counts as noted even though this pass reads nothing, which is why the next call,
  // with reading on, finds nothing to do. The two calls must stay in this order.
  EXPECT_EQ(sampled({{11, volume}}, 0, 0), "") << "forgotten in a pass with a skip reason";
  EXPECT_EQ(sampled({{11, volume}}), "") << "and not noted again in this dump";
}

TEST_F(DumpLuts, AWrittenVolumeIsReadAgain) NO_THREAD_SAFETY_ANALYSIS {
  const VkTexImage volume = image(1, VK_IMAGE_TYPE_3D, VK_FORMAT_R4G4_UNORM_PACK8, 4, 4, 2);
  const std::string once = sampled({{11, volume}});
  EXPECT_NE(once.find("3D tex 11"), std::string::npos);
  plat_mutex_lock(&rec_lock);
  // The write is reported by image handle, not by the texture id 11 used when noting, and it makes
  // the volume eligible again within the same dump.
  dump_lut_written(volume.image);
  plat_mutex_unlock(&rec_lock);
  const std::string twice = sampled({{11, volume}});
  // The file only grows, so a match searched from the end of the first text must be a new line.
  EXPECT_NE(twice.find("3D tex 11", once.size()), std::string::npos);
}

TEST_F(DumpLuts, NothingOutsideTheDumpedFrame) {
  // Moves away from the recorded frame after SetUp has armed the dump, which stays armed for frame
  // 11.
  gfx_counters.frames = 3;
  const VkTexImage volume = image(1, VK_IMAGE_TYPE_3D, VK_FORMAT_R4G4_UNORM_PACK8, 4, 4, 2);
  EXPECT_EQ(sampled({{11, volume}}), "");
}

}  // namespace
