// Each dependency is linked and answers: a broken install fails the build or one of these.
#include <SDL3/SDL.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_impl_vulkan.h>
#include <lz4.h>
#include <opus.h>
#include <vk_mem_alloc.h>
#include <vpx/vpx_codec.h>
#include <vulkan/vulkan.h>
#include <xxhash.h>
#include <zstd.h>

#include <cstring>
#include <string>

static_assert(VK_HEADER_VERSION_COMPLETE >= VK_API_VERSION_1_4, "Vulkan headers older than 1.4");

namespace {

TEST(Deps, Sdl3IsTheCachedThreeTwoBuild) {
  const int v = SDL_GetVersion();
  EXPECT_EQ(SDL_VERSIONNUM_MAJOR(v), 3);
  EXPECT_GE(SDL_VERSIONNUM_MINOR(v), 2);
  // The library found at run time is the one whose headers we compiled against.
  EXPECT_EQ(v, SDL_VERSION);
}

TEST(Deps, ImGuiContextComesAndGoes) {
  ImGuiContext* ctx = ImGui::CreateContext();
  ASSERT_NE(ctx, nullptr);
  EXPECT_STREQ(ImGui::GetVersion(), IMGUI_VERSION);
  ImGui::DestroyContext(ctx);
  EXPECT_EQ(ImGui::GetCurrentContext(), nullptr);
  // The Vulkan back end is part of the library.
  EXPECT_NE(reinterpret_cast<void*>(&ImGui_ImplVulkan_LoadFunctions), nullptr);
}

TEST(Deps, VulkanLoaderAnswers) {
  uint32_t version = 0;
  ASSERT_EQ(vkEnumerateInstanceVersion(&version), VK_SUCCESS);
  EXPECT_GE(version, VK_API_VERSION_1_1);
}

TEST(Deps, VmaIsLinked) {
  // The check is the link: without the implementation unit these are undefined.
  EXPECT_NE(reinterpret_cast<void*>(&vmaCreateAllocator), nullptr);
  EXPECT_NE(reinterpret_cast<void*>(&vmaDestroyAllocator), nullptr);
}

TEST(Deps, Lz4RoundTrip) {
  EXPECT_GE(LZ4_versionNumber(), 10900);
  const std::string in(1000, 'k');
  char packed[LZ4_COMPRESSBOUND(1000)];
  const int n = LZ4_compress_default(in.data(), packed, int(in.size()), int(sizeof packed));
  ASSERT_GT(n, 0);
  EXPECT_LT(n, 100);
  std::string out(in.size(), '\0');
  EXPECT_EQ(LZ4_decompress_safe(packed, out.data(), n, int(out.size())), int(in.size()));
  EXPECT_EQ(out, in);
}

TEST(Deps, ZstdRoundTrip) {
  EXPECT_GE(ZSTD_versionNumber(), 10400u);
  const std::string in(1000, 'z');
  char packed[256];
  const size_t n = ZSTD_compress(packed, sizeof packed, in.data(), in.size(), 3);
  ASSERT_FALSE(ZSTD_isError(n));
  std::string out(in.size(), '\0');
  EXPECT_EQ(ZSTD_decompress(out.data(), out.size(), packed, n), in.size());
  EXPECT_EQ(out, in);
}

TEST(Deps, OpusNamesItself) {
  EXPECT_EQ(std::strncmp(opus_get_version_string(), "libopus 1.", 10), 0) << opus_get_version_string();
}

TEST(Deps, VpxIsVersionOne) {
  EXPECT_EQ(vpx_codec_version_major(), 1);
  EXPECT_GE(vpx_codec_version_minor(), 12);
}

TEST(Deps, Xxh3KnownValues) {
  EXPECT_EQ(XXH3_64bits("", 0), 0x2D06800538D394C2ull);
  EXPECT_NE(XXH3_64bits("kzv", 3), XXH3_64bits("kzw", 3));
}

}  // namespace
