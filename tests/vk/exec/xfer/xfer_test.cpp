// Transfers on the logging recorder: buffer copies and fills over backed memory only, regions
// and pitches checked in 64 bits, texture copies that become a copy, a resolve or a blit only
// when Vulkan allows it for the two formats, and whole-subresource texture clears.
#include <gtest/gtest.h>

#include <climits>

#include "gfx/qgx/api/qgx_obj.h"
#include "gfx/qgx/tex/qgx_tex.h"
#include "tests/support/fatal_case.h"
#include "tests/vk/exec/xfer/xfer_rig.h"

using namespace xrig;

namespace {

constexpr i32 F_RGBA8 = QGX_FORMAT_RGBA8;
constexpr i32 F_RGBA8UI = 39;
constexpr i32 F_D32 = 52;
constexpr i32 F_BC1 = QGX_FORMAT_RGBA_DXT1;
constexpr i32 F_RGBA32F = 46;

constexpr VkFormatFeatureFlags kBlit =
    VK_FORMAT_FEATURE_BLIT_SRC_BIT | VK_FORMAT_FEATURE_BLIT_DST_BIT | VK_FORMAT_FEATURE_SAMPLED_IMAGE_FILTER_LINEAR_BIT;

class XferTest : public XferRig {
 protected:
  // Enters through the dispatcher, so the choice of handler is tested too. The region tests call
  // sub_resolve directly instead.
  void op(u32 o, const void *p) { vk_exec_op_xfer(ex, o, p); }
  std::vector<std::string> keys() {
    std::vector<std::string> k;
    for (auto &w : warns()) k.push_back(w.second);
    return k;
  }
};

// ---- Buffer copies and fills ----

TEST_F(XferTest, BufferCopyIsOneRegionAndItsWriteIsNoted) {
  // Both addresses fall in the one arena buffer, so the expected offsets are simply arena offsets.
  // Bytes 0 to 255 and 4096 to 4351 do not overlap.
  const p_copy_b2b p{guest(0), guest(4096), 256};
  op(OP_COPY_B2B, &p);
  std::vector<FakeCall> got = fake.take();
  ASSERT_EQ(names(got), (std::vector<std::string>{"PipelineBarrier2", "CopyBuffer"}));
  // tail reads from the end of the logged arguments, so this relies on the recorder logging the
  // region last.
  const VkBufferCopy c = tail<VkBufferCopy>(got[1]);
  EXPECT_EQ(c.srcOffset, 0u);
  EXPECT_EQ(c.dstOffset, 4096u);
  EXPECT_EQ(c.size, 256u);
  EXPECT_EQ(gpu_writes(), (std::vector<std::pair<u64, u64>>{{guest(4096), 256}}));
}

struct B2bCase {
  const char *name;
  u64 src_off, dst_off, size;  // arena offsets; ~0 for an address outside it
  u64 copied;                  // bytes of the one CopyBuffer, 0 for none
  const char *warning;         // or null
};

class B2bTable : public XferTest, public ::testing::WithParamInterface<B2bCase> {};

TEST_P(B2bTable, CopiesOnlyBackedMemory) {
  const B2bCase &c = GetParam();
  // Address 0x10 lies below the arena, so resolve refuses it.
  auto addr = [](u64 off) { return off == ~0ull ? 0x10ull : guest(off); };
  const p_copy_b2b p{addr(c.src_off), addr(c.dst_off), c.size};
  op(OP_COPY_B2B, &p);
  std::vector<FakeCall> got = fake.take();
  if (c.copied) {
    ASSERT_EQ(names(got), (std::vector<std::string>{"PipelineBarrier2", "CopyBuffer"}));
    EXPECT_EQ(tail<VkBufferCopy>(got[1]).size, c.copied);
    // The noted write must cover the bytes really copied, not the size requested.
    EXPECT_EQ(gpu_writes(), (std::vector<std::pair<u64, u64>>{{p.dst, c.copied}}));
  } else {
    EXPECT_TRUE(got.empty());
    EXPECT_TRUE(gpu_writes().empty());
  }
  expect_warning(c.warning);
}

// The second row starts its destination 100 bytes before the end, so 100 of the 300 bytes are
// copied and a warning is still logged. Copying 64 bytes from 0 to 32 overlaps in bytes 32 to 63
// and is refused, since Vulkan does not allow overlapping regions in a buffer copy. Moving the
// destination to 64 makes the ranges touch without sharing a byte, which must pass silently. A
// size of zero records nothing and is no error.
INSTANTIATE_TEST_SUITE_P(
    Rows, B2bTable,
    ::testing::Values(B2bCase{"SizeZero", 0, 64, 0, 0, nullptr},
                      B2bCase{"PastTheEndCopiesTheBackedPart", 0, kArena - 100, 300, 100, "leaves backed memory"},
                      B2bCase{"SourceOutsideEveryPool", ~0ull, 64, 16, 0, "leaves backed memory"},
                      B2bCase{"OverlapInOneBuffer", 0, 32, 64, 0, "overlaps within one buffer"},
                      B2bCase{"AdjacentRangesDoNotOverlap", 0, 64, 64, 64, nullptr}),
    [](const auto &i) { return std::string(i.param.name); });

struct FillCase {
  const char *name;
  u64 off, size;
  u64 filled;
  const char *warning;
};

class FillTable : public XferTest, public ::testing::WithParamInterface<FillCase> {};

TEST_P(FillTable, FillsWholeWordsOfBackedMemory) {
  const FillCase &c = GetParam();
  const p_clear_buf p{guest(c.off), c.size, 0xABCD1234u, 0};
  op(OP_CLEAR_BUF, &p);
  std::vector<FakeCall> got = fake.take();
  if (c.filled) {
    ASSERT_EQ(names(got), (std::vector<std::string>{"PipelineBarrier2", "FillBuffer"}));
    // As with copies, the write is noted with the clipped size, so the row past the end expects 16
    // and not 64.
    EXPECT_EQ(gpu_writes(), (std::vector<std::pair<u64, u64>>{{p.addr, c.filled}}));
  } else {
    EXPECT_TRUE(got.empty());
  }
  expect_warning(c.warning);
}

// vkCmdFillBuffer takes offsets and sizes in multiples of 4. Address 2 and size 6 each break that
// on their own, and the whole fill is refused rather than rounded. The last row has 16 bytes left
// of the 64 asked for, so it fills those and warns.
INSTANTIATE_TEST_SUITE_P(Rows, FillTable,
                         ::testing::Values(FillCase{"Whole", 64, 128, 128, nullptr},
                                           FillCase{"UnalignedAddress", 2, 8, 0, "not 4-byte aligned"},
                                           FillCase{"UnalignedSize", 4, 6, 0, "not 4-byte aligned"},
                                           FillCase{"PastTheEnd", kArena - 16, 64, 16, "leaves backed memory"}),
                         [](const auto &i) { return std::string(i.param.name); });

// ---- Regions ----

struct RegionCase {
  const char *name;
  QGXcopyRegion r;
  u16 layer0;  // of the view (layers flag) when not 0
  bool is3d;
  bool valid;
  u32 w, h;    // resolved, when valid
};

class RegionTable : public XferTest, public ::testing::WithParamInterface<RegionCase> {};

TEST_P(RegionTable, ResolvesOrRefuses) {
  const RegionCase &c = GetParam();
  // The rows are written against this shape: 64 by 32 texels, two levels, and four layers, or four
  // slices when is3d is set.
  tex_t *t = tex(F_RGBA8, VK_FORMAT_R8G8B8A8_UNORM, 64, 32, 4, 2, 1, c.is3d);
  view_t v{};
  // Flag 2 makes the view's layer range count, so min_layer is added to the region's z. The view
  // is only passed as present when layer0 is not 0.
  if (c.layer0) v.flags = 2, v.min_layer = c.layer0, v.nlayers = 1;
  Sub s;
  EXPECT_EQ(sub_resolve(t, &v, c.layer0 != 0, &c.r, &s, 0), (int)c.valid);
  if (c.valid) {
    EXPECT_EQ(s.w, c.w);
    EXPECT_EQ(s.h, c.h);
    EXPECT_TRUE(warns().empty());
  } else {
    ASSERT_EQ(warns().size(), 1u);
    // A refused region logs one warning under the region key, whichever bound it broke.
    EXPECT_EQ(warns()[0].first, W_REGION);
  }
}

// A width or height of 0 or less means the rest of the level: from offset 16, 8 that is 64 - 16 =
// 48 by 32 - 8 = 24. Layers 1 to 4 need a fifth layer, so that row fails. In the wrapping rows,
// 0x7FFFFFF0 + 0x7FFFFFFF is -17 as a signed 32-bit sum, which would pass a test against 64. With
// layer0 at 3, the layer sum 3 + 0x7FFFFFFF + 0x7FFFFFFF wraps to 1, which would pass against 4.
INSTANTIATE_TEST_SUITE_P(
    Rows, RegionTable,
    ::testing::Values(
        RegionCase{"Whole", {0, 0, 0, 64, 32, 1}, 0, false, true, 64, 32},
        RegionCase{"RestOfTheRow", {16, 8, 0, 0, -1, 1}, 0, false, true, 48, 24},
        RegionCase{"AllLayers", {0, 0, 0, 64, 32, 4}, 0, false, true, 64, 32},
        RegionCase{"OneLayerTooMany", {0, 0, 1, 64, 32, 4}, 0, false, false, 0, 0},
        RegionCase{"NegativeOffset", {-1, 0, 0, 8, 8, 1}, 0, false, false, 0, 0},
        RegionCase{"OffsetPastTheEdgeLeavesNothing", {70, 0, 0, 0, 8, 1}, 0, false, false, 0, 0},
        // x + w wraps a 32-bit sum into range.
        RegionCase{"WidthWrapsPastTheEdge", {0x7FFFFFF0, 0, 0, 0x7FFFFFFF, 8, 1}, 0, false, false, 0, 0},
        RegionCase{"HeightWrapsPastTheEdge", {0, 16, 0, 8, 0x7FFFFFF8, 1}, 0, false, false, 0, 0},
        // layer0 + z + nz wraps a 32-bit sum into range.
        RegionCase{"LayersWrap", {0, 0, 0x7FFFFFFF, 8, 8, 0x7FFFFFFF}, 3, false, false, 0, 0},
        RegionCase{"SlicesWrap", {0, 0, 0x7FFFFFFF, 8, 8, 0x7FFFFFFF}, 0, true, false, 0, 0},
        RegionCase{"ThreeDWholeDepth", {0, 0, 0, 64, 32, 4}, 0, true, true, 64, 32}),
    [](const auto &i) { return std::string(i.param.name); });

TEST_F(XferTest, RegionOfALevelTheImageLeftOutIsSilentlyInvalid) {
  tex_t *t = tex(F_RGBA8, VK_FORMAT_R8G8B8A8_UNORM, 32, 16, 1, 2);
  // With drop at 1 the image begins at the texture's level 1. Level 0 then has nothing behind it
  // and is refused without a warning, while level 1 becomes image level 1 - 1 = 0.
  img_of(t)->drop = 1;
  view_t v{};
  v.flags = 1, v.base_level = 0;
  const QGXcopyRegion r{0, 0, 0, 8, 8, 1};
  Sub s;
  EXPECT_EQ(sub_resolve(t, &v, 1, &r, &s, 0), 0);
  EXPECT_TRUE(warns().empty());
  v.base_level = 1;
  EXPECT_EQ(sub_resolve(t, &v, 1, &r, &s, 0), 1);
  EXPECT_EQ(s.level, 0u);
}

// ---- Buffer and image ----

struct PitchCase {
  const char *name;
  i32 fmt;
  VkFormat vk;
  QGXcopyRegion r;
  u32 layers;
  // In bytes; 0 means tightly packed rows.
  i64 stride;
  bool copied;
  // Row length and image height are in texels, as Vulkan wants them, even for block formats.
  u32 row_length, image_height, ew, eh;  // of the region when copied
  const char *warning;
};

class PitchTable : public XferTest, public ::testing::WithParamInterface<PitchCase> {};

TEST_P(PitchTable, BufferSideOfTextureCopies) {
  const PitchCase &c = GetParam();
  // An edge of 30 is not a multiple of 4, so a block-compressed copy can end in a partial block.
  tex_t *t = tex(c.fmt, c.vk, 30, 30, c.layers);
  // The stride travels in the executor state and not in the op's parameters, so it has to be set
  // before the op runs.
  ex->copy_stride = c.stride;
  p_copy_b2t p{};
  // The buffer-to-texture struct serves this direction too, so src holds the buffer address
  // although the copy writes there.
  p.src = guest(0), p.tex = t, p.r = c.r;
  op(OP_COPY_T2B, &p);
  std::vector<FakeCall> got = fake.take();
  if (c.copied) {
    ASSERT_EQ(names(got), (std::vector<std::string>{"PipelineBarrier2", "CopyImageToBuffer"}));
    const VkBufferImageCopy r = tail<VkBufferImageCopy>(got[1]);
    EXPECT_EQ(r.bufferRowLength, c.row_length);
    EXPECT_EQ(r.bufferImageHeight, c.image_height);
    EXPECT_EQ(r.imageExtent.width, c.ew);
    EXPECT_EQ(r.imageExtent.height, c.eh);
    // The copy lands in guest memory, so it must be reported once; a refused copy must report
    // nothing.
    EXPECT_EQ(gpu_writes().size(), 1u);
  } else {
    EXPECT_TRUE(got.empty());
    EXPECT_TRUE(gpu_writes().empty());
  }
  expect_warning(c.warning);
}

// RGBA8 has 4 bytes a texel, so 16 texels need 64 bytes and a stride of 128 gives a row length of
// 32. Stride 66 is long enough but not whole texels; 32 is whole but too short. In the overflow
// row, 3 x 715827883 is 2^31 + 1 rows, and the 2^31 strides of 2^33 bytes before the last row make
// exactly 2^64. For BC1, 6 by 5 texels take 8 by 8 in the buffer, but the image width stays 6
// because 24 + 6 already reaches the edge at 30.
INSTANTIATE_TEST_SUITE_P(
    Rows, PitchTable,
    ::testing::Values(
        PitchCase{"Tight", F_RGBA8, VK_FORMAT_R8G8B8A8_UNORM, {0, 0, 0, 16, 8, 1}, 2, 0, true, 16, 8, 16, 8, nullptr},
        PitchCase{"Pitched", F_RGBA8, VK_FORMAT_R8G8B8A8_UNORM, {0, 0, 0, 16, 8, 1}, 2, 128, true, 32, 8, 16, 8, nullptr},
        PitchCase{"PitchNotWholeTexels", F_RGBA8, VK_FORMAT_R8G8B8A8_UNORM, {0, 0, 0, 16, 8, 1}, 2, 66, false, 0, 0, 0,
                  0, "row stride 66 does not fit"},
        PitchCase{"PitchShorterThanTheRow", F_RGBA8, VK_FORMAT_R8G8B8A8_UNORM, {0, 0, 0, 16, 8, 1}, 2, 32, false, 0,
                  0, 0, 0, "row stride 32 does not fit"},
        // pitch x rows is 2^64: wrapped, the size would be one row, small and backed.
        PitchCase{"PitchTimesRowsOverflows", F_RGBA8, VK_FORMAT_R8G8B8A8_UNORM, {0, 0, 0, 16, 3, 715827883},
                  0x7FFFFFFF, 1ll << 33, false, 0, 0, 0, 0, "is not one backed span"},
        // Row length in texels beyond 32 bits.
        PitchCase{"RowLengthBeyond32Bits", F_RGBA8, VK_FORMAT_R8G8B8A8_UNORM, {0, 0, 0, 16, 1, 1}, 2,
                  0x400000000ll * 4, false, 0, 0, 0, 0, "does not fit"},
        PitchCase{"LargerThanTheArena", F_RGBA8, VK_FORMAT_R8G8B8A8_UNORM, {0, 0, 0, 16, 8, 1}, 2, 65536, false, 0, 0,
                  0, 0, "is not one backed span"},
        // Block formats: whole blocks, but not past the 30-texel edge.
        PitchCase{"BlocksRoundedToTheEdge", F_BC1, VK_FORMAT_BC1_RGBA_UNORM_BLOCK, {24, 0, 0, 6, 5, 1}, 2, 0, true, 8,
                  8, 6, 8, nullptr}),
    [](const auto &i) { return std::string(i.param.name); });

TEST_F(XferTest, BufferToImageNamesTheLayersAndNotesTheTexture) {
  tex_t *t = tex(F_RGBA8, VK_FORMAT_R8G8B8A8_UNORM, 16, 16, 6);
  view_t v{};
  // The view starts at layer 2 and the region at z 1, so the copy begins at layer 2 + 1 = 3 and
  // covers layers 3 and 4.
  v.flags = 2, v.min_layer = 2, v.nlayers = 4;
  p_copy_b2t p{};
  p.src = guest(256), p.tex = t, p.view = v, p.has_view = 1, p.r = {2, 3, 1, 4, 5, 2};
  // Static because the hook is a plain function pointer and its lambda cannot capture. It is
  // zeroed separately since a static keeps its value if the test runs again in the same process.
  static int noticed;
  noticed = 0;
  xfer_seams.tex_written = [](const tex_t *, const Sub *s) { noticed += s != nullptr; };
  op(OP_COPY_B2T, &p);
  std::vector<FakeCall> got = fake.take();
  ASSERT_EQ(names(got), (std::vector<std::string>{"PipelineBarrier2", "CopyBufferToImage"}));
  const VkBufferImageCopy r = tail<VkBufferImageCopy>(got[1]);
  EXPECT_EQ(r.bufferOffset, 256u);
  EXPECT_EQ(r.imageSubresource.baseArrayLayer, 3u);
  EXPECT_EQ(r.imageSubresource.layerCount, 2u);
  EXPECT_EQ(r.imageOffset.x, 2);
  EXPECT_EQ(r.imageOffset.y, 3);
  // On an array image z selects layers, so it must not show up again as an image offset or a
  // depth.
  EXPECT_EQ(r.imageOffset.z, 0);
  EXPECT_EQ(r.imageExtent.depth, 1u);
  EXPECT_EQ(noticed, 1);
  // Guest memory is only read here, so the change is reported through tex_written alone.
  EXPECT_TRUE(gpu_writes().empty());
}

// ---- Texture to texture ----

struct T2tCase {
  const char *name;
  i32 sfmt, dfmt;
  VkFormat svk, dvk;
  u32 sw, dw;          // widths (heights equal them)
  u32 ssamples, dsamples;
  VkImageAspectFlags aspect;
  // Format features of the source and the destination; 0 means the format cannot be blitted at
  // all.
  VkFormatFeatureFlags sfeat, dfeat;
  i32 flags;
  const char *command;  // null: skipped
  VkFilter filter;      // of a blit
  const char *warning;
};

class T2tTable : public XferTest, public ::testing::WithParamInterface<T2tCase> {};

TEST_P(T2tTable, CopyResolveBlitOrSkip) {
  const T2tCase &c = GetParam();
  // Or-ed in because both formats are often the same map key; a plain assignment for the
  // destination would wipe the source's bits.
  features[c.svk] |= c.sfeat;
  features[c.dvk] |= c.dfeat;
  tex_t *s = tex(c.sfmt, c.svk, c.sw, c.sw, 1, 1, c.ssamples, false, c.aspect);
  tex_t *d = tex(c.dfmt, c.dvk, c.dw, c.dw, 1, 1, c.dsamples, false, c.aspect);
  p_copy_t2t p{};
  // The regions stay zero, which resolves to the whole of each texture. That is why the blit
  // corners below are expected at the full widths.
  p.src = s, p.dst = d, p.flags = c.flags;
  op(OP_COPY_T2T, &p);
  std::vector<FakeCall> got = fake.take();
  if (c.command) {
    ASSERT_EQ(names(got), (std::vector<std::string>{"PipelineBarrier2", c.command}));
    if (std::string(c.command) == "BlitImage") {
      EXPECT_EQ(tail<VkFilter>(got[1]), c.filter);
      // The filter is the last logged argument and the region sits just before it, so tail skips
      // the filter's size.
      const VkImageBlit b = tail<VkImageBlit>(got[1], sizeof(VkFilter));
      EXPECT_EQ(b.srcOffsets[1].x, (i32)c.sw);
      EXPECT_EQ(b.dstOffsets[1].x, (i32)c.dw);
    }
    EXPECT_TRUE(warns().empty()) << warns()[0].second;
  } else {
    EXPECT_TRUE(got.empty());
    ASSERT_EQ(warns().size(), 1u);
    EXPECT_EQ(warns()[0].first, W_COPY);
    EXPECT_NE(warns()[0].second.find(c.warning), std::string::npos) << warns()[0].second;
  }
}

constexpr VkImageAspectFlags C = VK_IMAGE_ASPECT_COLOR_BIT, D = VK_IMAGE_ASPECT_DEPTH_BIT;
constexpr VkFormat U8 = VK_FORMAT_R8G8B8A8_UNORM, UI8 = VK_FORMAT_R8G8B8A8_UINT, F32 = VK_FORMAT_R32G32B32A32_SFLOAT,
                   D32 = VK_FORMAT_D32_SFLOAT;
// The blit bits without linear filtering, to show that a filtered copy then falls back to nearest.
constexpr VkFormatFeatureFlags NOLIN = VK_FORMAT_FEATURE_BLIT_SRC_BIT | VK_FORMAT_FEATURE_BLIT_DST_BIT;

// The first row has no format features, since a plain copy needs none. A change of size or format
// needs a blit, with the blit bit on each side. Flag 1 asks for linear filtering, but integer and
// depth formats get nearest even with the linear bit set, as Vulkan requires. UNORM to UINT is
// refused despite full blit support, because a blit cannot cross numeric classes. Going from 4
// samples to 1 resolves only for colour at equal size. Scaling 4 samples to 4 is skipped, since
// blits take single-sampled images only.
INSTANTIATE_TEST_SUITE_P(
    Rows, T2tTable,
    ::testing::Values(
        T2tCase{"SameSizeAndFormatCopies", F_RGBA8, F_RGBA8, U8, U8, 16, 16, 1, 1, C, 0, 0, 0, "CopyImage",
                VK_FILTER_NEAREST, nullptr},
        T2tCase{"DownsampleBlitsLinear", F_RGBA8, F_RGBA8, U8, U8, 16, 8, 1, 1, C, kBlit, kBlit, 1, "BlitImage",
                VK_FILTER_LINEAR, nullptr},
        T2tCase{"UnfilteredFlagBlitsNearest", F_RGBA8, F_RGBA8, U8, U8, 16, 8, 1, 1, C, kBlit, kBlit, 0,
                "BlitImage", VK_FILTER_NEAREST, nullptr},
        T2tCase{"NoLinearFilteringBlitsNearest", F_RGBA8, F_RGBA8, U8, U8, 16, 8, 1, 1, C, NOLIN, NOLIN, 1,
                "BlitImage", VK_FILTER_NEAREST, nullptr},
        T2tCase{"IntegerFormatsBlitNearest", F_RGBA8UI, F_RGBA8UI, UI8, UI8, 16, 8, 1, 1, C, kBlit, kBlit, 1,
                "BlitImage", VK_FILTER_NEAREST, nullptr},
        T2tCase{"FormatConversionBlits", F_RGBA32F, F_RGBA8, F32, U8, 16, 16, 1, 1, C, kBlit, kBlit, 0,
                "BlitImage", VK_FILTER_NEAREST, nullptr},
        T2tCase{"NoBlitSourceSkips", F_RGBA32F, F_RGBA8, F32, U8, 16, 8, 1, 1, C, 0, kBlit, 1, nullptr,
                VK_FILTER_NEAREST, "texture copy between formats"},
        T2tCase{"NoBlitDestinationSkips", F_RGBA32F, F_RGBA8, F32, U8, 16, 8, 1, 1, C, kBlit, 0, 1, nullptr,
                VK_FILTER_NEAREST, "texture copy between formats"},
        T2tCase{"NumericClassesDifferSkips", F_RGBA8, F_RGBA8UI, U8, UI8, 16, 16, 1, 1, C, kBlit, kBlit, 0, nullptr,
                VK_FILTER_NEAREST, "texture copy between formats"},
        T2tCase{"MultisampledColourResolves", F_RGBA8, F_RGBA8, U8, U8, 16, 16, 4, 1, C, 0, 0, 0, "ResolveImage",
                VK_FILTER_NEAREST, nullptr},
        T2tCase{"MultisampledDepthDoesNotResolve", F_D32, F_D32, D32, D32, 16, 16, 4, 1, D, 0, 0, 0, nullptr,
                VK_FILTER_NEAREST, "texture copy between 4 and 1 samples"},
        T2tCase{"MultisampledToAnotherSizeSkips", F_RGBA8, F_RGBA8, U8, U8, 16, 8, 4, 1, C, kBlit, kBlit, 0,
                nullptr, VK_FILTER_NEAREST, "texture copy between 4 and 1 samples"},
        T2tCase{"MultisampledBlitSkips", F_RGBA8, F_RGBA8, U8, U8, 16, 8, 4, 4, C, kBlit, kBlit, 0, nullptr,
                VK_FILTER_NEAREST, "texture copy between formats"},
        T2tCase{"DepthScaledBlitsNearest", F_D32, F_D32, D32, D32, 16, 8, 1, 1, D, kBlit, kBlit, 1, "BlitImage",
                VK_FILTER_NEAREST, nullptr}),
    [](const auto &i) { return std::string(i.param.name); });

// ---- Clears ----

struct ClearCase {
  const char *name;
  i32 fmt;
  VkFormat vk;
  bool is3d;
  QGXcopyRegion r;
  // One bit per channel; 15 is all four.
  i32 mask;
  u8 is_uint;
  const char *command;
  const char *warning;
};

class ClearTable : public XferTest, public ::testing::WithParamInterface<ClearCase> {};

TEST_P(ClearTable, OnlyWholeSubresources) {
  const ClearCase &c = GetParam();
  // Every row works on a 16 by 16 texture with four layers, or four slices when is3d is set.
  tex_t *t = tex(c.fmt, c.vk, 16, 16, 4, 1, 1, c.is3d,
                 c.fmt == F_D32 ? VK_IMAGE_ASPECT_DEPTH_BIT : VK_IMAGE_ASPECT_COLOR_BIT);
  p_clear_tex p{};
  p.tex = t, p.r = c.r, p.mask = c.mask, p.is_uint = c.is_uint;
  // The same bytes go in for each row. Only is_uint says whether they count as floats or as
  // integers, and that is what the two integer-format rows differ in.
  const float v[4] = {0.5f, 0.25f, 1, 1};
  memcpy(p.c, v, sizeof v);
  op(OP_CLEAR_TEX, &p);
  std::vector<FakeCall> got = fake.take();
  if (c.command) {
    ASSERT_EQ(names(got), (std::vector<std::string>{"PipelineBarrier2", c.command}));
    const VkImageSubresourceRange range = tail<VkImageSubresourceRange>(got[1]);
    // A 3D image has a single array layer however deep it is. Otherwise the region's depth gives
    // the layer count.
    EXPECT_EQ(range.layerCount, c.is3d ? 1u : (u32)std::max(1, c.r.depth));
    EXPECT_TRUE(warns().empty());
  } else {
    EXPECT_TRUE(got.empty());
    ASSERT_EQ(warns().size(), 1u);
    EXPECT_EQ(warns()[0].first, W_CLEAR);
    EXPECT_NE(warns()[0].second.find(c.warning), std::string::npos) << warns()[0].second;
  }
}

// Vulkan's image clears take a range of levels and layers but no rectangle, channel mask or slice
// range, so anything smaller must be skipped with a warning. Width 8 of 16 fails, and so does mask
// 7, which leaves out one channel. The 3D row from z 1 with 3 slices reaches the end at 4 but
// misses slice 0, so it is not whole either. A float value for an integer format is refused even
// when the region is whole.
INSTANTIATE_TEST_SUITE_P(
    Rows, ClearTable,
    ::testing::Values(
        ClearCase{"WholeLayers", F_RGBA8, U8, false, {0, 0, 0, 16, 16, 4}, 15, 0, "ClearColorImage", nullptr},
        ClearCase{"HalfIsSkipped", F_RGBA8, U8, false, {0, 0, 0, 8, 16, 1}, 15, 0, nullptr, "texture clear of region"},
        ClearCase{"SomeChannelsAreSkipped", F_RGBA8, U8, false, {0, 0, 0, 16, 16, 1}, 7, 0, nullptr,
                  "texture clear of region"},
        ClearCase{"FloatValueIntoIntegers", F_RGBA8UI, UI8, false, {0, 0, 0, 16, 16, 1}, 15, 0, nullptr,
                  "value kind (uint 0)"},
        ClearCase{"IntegersIntoIntegers", F_RGBA8UI, UI8, false, {0, 0, 0, 16, 16, 1}, 15, 1, "ClearColorImage",
                  nullptr},
        ClearCase{"ThreeDWholeDepth", F_RGBA8, U8, true, {0, 0, 0, 16, 16, 4}, 15, 0, "ClearColorImage", nullptr},
        ClearCase{"ThreeDPartOfTheDepth", F_RGBA8, U8, true, {0, 0, 1, 16, 16, 3}, 15, 0, nullptr,
                  "texture clear of region"},
        ClearCase{"Depth", F_D32, D32, false, {0, 0, 0, 16, 16, 1}, 15, 0, "ClearDepthStencilImage", nullptr}),
    [](const auto &i) { return std::string(i.param.name); });

// ---- The dispatcher ----

class XferFatal : public FatalCases {};

// The case builds its own zeroed executor because XferFatal does not derive from XferRig: neither
// ex nor the fake hooks exist here. The dispatcher has to reject the op by its number and name it
// in the message.
const FatalCase kXferFatal[] = {
    {"OpThatIsNoTransfer",
     [] {
       VkExec ex{};
       const p_draw d{};
       vk_exec_op_xfer(&ex, OP_DRAW, &d);
     },
     "vk: op DRAW is not a transfer"},
};
INSTANTIATE_TEST_SUITE_P(Xfer, XferFatal, ::testing::ValuesIn(kXferFatal), fatal_case_name);

}  // namespace

TEST_P(XferFatal, EndsTheProcess) { expect_fatal(GetParam()); }
