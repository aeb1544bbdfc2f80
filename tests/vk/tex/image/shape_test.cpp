// What image a console texture description gets: type, view type, extent, levels, layers,
// samples, usage and flags, the level drop and the view-format list.
#include "tests/vk/tex/image/image_world.h"

#include "gfx/vk/tex/image/vk_tex_image.h"

namespace {

// The numbers a console description carries for target and format, handed to texture() as they
// are. RGBA8 is 37, which the refusal messages further down print as format 0x25; the VkFormat 37
// beside it there is Vulkan's own number for R8G8B8A8_UNORM.
enum : i32 { T1D = 0, T2D = 1, T3D = 2, T1DA = 3, T2DA = 4, T2DMS = 5, TCUBE = 8 };
enum : i32 { R8 = 1, RGBA8 = 37, RGBA16F = 41, D32F = 52, DXT1 = 65 };

// Demanded by every row of the table. The three bits are 1, 2 and 4; with storage (8) and colour
// attachment (0x10) they add up to the 0x1f that the refusal message quotes for an RGBA8 image.
constexpr VkImageUsageFlags kBase =
    VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT;
constexpr VkImageUsageFlags kColor = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT, kStorage = VK_IMAGE_USAGE_STORAGE_BIT,
                            kDepth = VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT;
// Mutable permits views in a format other than the image's own. Vulkan accepts the cube flag only
// for square images with at least six layers, hence the 512x256 row that forbids it. The last flag
// lets slices of a 3D image be viewed as 2D layers, which drawing into them needs.
constexpr VkImageCreateFlags kMutable = VK_IMAGE_CREATE_MUTABLE_FORMAT_BIT, kCube = VK_IMAGE_CREATE_CUBE_COMPATIBLE_BIT,
                             kArray2D = VK_IMAGE_CREATE_2D_ARRAY_COMPATIBLE_BIT;
// Uncompressed views of the blocks: expected exactly where a row asks for these flags.
constexpr VkImageCreateFlags kBlockViews =
    VK_IMAGE_CREATE_BLOCK_TEXEL_VIEW_COMPATIBLE_BIT | VK_IMAGE_CREATE_EXTENDED_USAGE_BIT;

// One description and the image expected from it: the members down to format_list are input, the
// rest is compared with the result.
struct Row {
  const char *name;
  i32 target, format;
  // Height doubles as the layer count for a 1D array: the 64x4 row expects height 1 and 4 layers.
  // For a plain 1D target it is ignored, so 64x9 also expects height 1.
  u32 w, h, depth, levels;
  // Zero stands for a description that is not multisampled and expects one sample.
  i32 samples;
  const char *tex_max, *format_list;  // settings, null unset
  VkImageType type;
  VkImageViewType view;
  u32 ew, eh, ed, elevels, elayers, esamples;
  // Masks, not whole values: a bit in neither the has nor the not member is left unchecked, so a
  // row names only the bits it is about. The same holds for the flags below.
  VkImageUsageFlags usage_has, usage_not;
  VkImageCreateFlags flags_has, flags_not;
  // How many top levels are left out, and whether the image carries a view-format list.
  u8 drop, listed;
  u32 list;  // view formats chained
  // The sRGB partner of the format, or UNDEFINED when there is none. It is expected even where the
  // list setting is 0, so it does not depend on listing.
  VkFormat twin;
};

// Level counts are capped by the largest side: 64x16 goes 64, 32, 16, 8, 4, 2, 1, so 12 requested
// levels become 7, and 32x32x8 gives 6. With a maximum of 1024, 16384 is halved 4 times and 15
// levels become 11; with a single level there is nothing smaller to fall back on, so the full size
// stays.
const Row kRows[] = {
    {"2D RGBA8 with a full chain", T2D, RGBA8, 256, 128, 1, 9, 0, nullptr, "0", VK_IMAGE_TYPE_2D,
     VK_IMAGE_VIEW_TYPE_2D, 256, 128, 1, 9, 1, 1, kBase | kColor | kStorage, 0, kMutable, kCube, 0, 0, 0,
     VK_FORMAT_R8G8B8A8_SRGB},
    {"levels end at a 1x1 level", T2D, RGBA8, 64, 16, 1, 12, 0, nullptr, "0", VK_IMAGE_TYPE_2D,
     VK_IMAGE_VIEW_TYPE_2D, 64, 16, 1, 7, 1, 1, kBase, 0, 0, 0, 0, 0, 0, VK_FORMAT_R8G8B8A8_SRGB},
    {"16384 square with KZV_TEX_MAX 1024 drops 4 levels", T2D, RGBA8, 16384, 16384, 1, 15, 0, "1024", "0",
     VK_IMAGE_TYPE_2D, VK_IMAGE_VIEW_TYPE_2D, 1024, 1024, 1, 11, 1, 1, kBase, 0, 0, 0, 4, 0, 0,
     VK_FORMAT_R8G8B8A8_SRGB},
    {"16384 square with one level keeps it", T2D, DXT1, 16384, 16384, 1, 1, 0, "1024", "0", VK_IMAGE_TYPE_2D,
     VK_IMAGE_VIEW_TYPE_2D, 16384, 16384, 1, 1, 1, 1, kBase, 0, kBlockViews, 0, 0, 0, 0, VK_FORMAT_UNDEFINED},
    {"4x4 blocks can be viewed as texels", T2D, DXT1, 64, 64, 1, 7, 0, nullptr, "1", VK_IMAGE_TYPE_2D,
     VK_IMAGE_VIEW_TYPE_2D, 64, 64, 1, 7, 1, 1, kBase | kColor, 0, kBlockViews | kMutable, 0, 0, 0, 0,
     VK_FORMAT_UNDEFINED},
    {"3D textures are never cut", T3D, R8, 8192, 8, 2, 1, 0, "1024", "0", VK_IMAGE_TYPE_3D, VK_IMAGE_VIEW_TYPE_3D,
     8192, 8, 2, 1, 1, 1, kBase, 0, 0, 0, 0, 0, 0, VK_FORMAT_R8_SRGB},
    {"cube 512x256 is a 2D array", TCUBE, RGBA8, 512, 256, 1, 1, 0, nullptr, "0", VK_IMAGE_TYPE_2D,
     VK_IMAGE_VIEW_TYPE_2D_ARRAY, 512, 256, 1, 1, 6, 1, kBase, 0, 0, kCube, 0, 0, 0, VK_FORMAT_R8G8B8A8_SRGB},
    {"square cube", TCUBE, RGBA8, 256, 256, 1, 9, 0, nullptr, "0", VK_IMAGE_TYPE_2D, VK_IMAGE_VIEW_TYPE_CUBE, 256,
     256, 1, 9, 6, 1, kBase, 0, kCube, 0, 0, 0, 0, VK_FORMAT_R8G8B8A8_SRGB},
    {"3D colour target", T3D, RGBA8, 32, 32, 8, 10, 0, nullptr, "0", VK_IMAGE_TYPE_3D, VK_IMAGE_VIEW_TYPE_3D, 32, 32,
     8, 6, 1, 1, kBase | kColor, 0, kArray2D, 0, 0, 0, 0, VK_FORMAT_R8G8B8A8_SRGB},
    {"1D array takes its layers from the layout", T1DA, RGBA8, 64, 4, 1, 1, 0, nullptr, "0", VK_IMAGE_TYPE_1D,
     VK_IMAGE_VIEW_TYPE_1D_ARRAY, 64, 1, 1, 1, 4, 1, kBase, 0, 0, 0, 0, 0, 0, VK_FORMAT_R8G8B8A8_SRGB},
    {"1D", T1D, RGBA8, 64, 9, 1, 3, 0, nullptr, "0", VK_IMAGE_TYPE_1D, VK_IMAGE_VIEW_TYPE_1D, 64, 1, 1, 3, 1, 1,
     kBase, 0, 0, 0, 0, 0, 0, VK_FORMAT_R8G8B8A8_SRGB},
    {"multisampled: one level, no storage", T2DMS, RGBA8, 64, 64, 1, 7, 4, nullptr, "0", VK_IMAGE_TYPE_2D,
     VK_IMAGE_VIEW_TYPE_2D, 64, 64, 1, 1, 1, 4, kBase | kColor, kStorage, 0, 0, 0, 0, 0, VK_FORMAT_R8G8B8A8_SRGB},
    {"a sample count without a Vulkan bit counts as one", T2DMS, RGBA8, 32, 32, 1, 6, 3, nullptr, "0",
     VK_IMAGE_TYPE_2D, VK_IMAGE_VIEW_TYPE_2D, 32, 32, 1, 6, 1, 1, kBase | kStorage, 0, 0, 0, 0, 0, 0,
     VK_FORMAT_R8G8B8A8_SRGB},
    {"2D array of one layer has an array view", T2DA, RGBA8, 32, 32, 1, 1, 0, nullptr, "0", VK_IMAGE_TYPE_2D,
     VK_IMAGE_VIEW_TYPE_2D_ARRAY, 32, 32, 1, 1, 1, 1, kBase, 0, 0, 0, 0, 0, 0, VK_FORMAT_R8G8B8A8_SRGB},
    {"depth: attachment, not mutable", T2D, D32F, 128, 128, 1, 1, 0, nullptr, "0", VK_IMAGE_TYPE_2D,
     VK_IMAGE_VIEW_TYPE_2D, 128, 128, 1, 1, 1, 1, kBase | kDepth, kColor | kStorage, 0, kMutable, 0, 0, 0,
     VK_FORMAT_UNDEFINED},
    {"listed target without a twin is not mutable", T2D, RGBA16F, 64, 64, 1, 1, 0, nullptr, "1", VK_IMAGE_TYPE_2D,
     VK_IMAGE_VIEW_TYPE_2D, 64, 64, 1, 1, 1, 1, kBase | kColor, 0, 0, kMutable, 0, 1, 0, VK_FORMAT_UNDEFINED},
    {"listed target with a twin lists both", T2D, RGBA8, 64, 64, 1, 1, 0, nullptr, "1", VK_IMAGE_TYPE_2D,
     VK_IMAGE_VIEW_TYPE_2D, 64, 64, 1, 1, 1, 1, kBase | kColor, 0, kMutable, 0, 0, 1, 2, VK_FORMAT_R8G8B8A8_SRGB},
};

class ImageShape : public ImageWorld {};

TEST_F(ImageShape, DescriptionsGetTheirImages) {
  up();
  for (const Row &r : kRows) {
    SCOPED_TRACE(r.name);
    // Both settings are given for each row, so no row inherits the limit or the list choice of the
    // one before it.
    settings({{"KZV_TEX_MAX", r.tex_max}, {"KZV_VK_FORMAT_LIST", r.format_list}});
    // The 0 after the levels is the storage address: these images have no guest memory behind
    // them.
    Tex *e = make(texture(r.target, r.format, r.w, r.h, r.depth, r.levels, 0, r.samples));
    ASSERT_NE(e, nullptr);
    const VkTexImage &p = e->pub;
    EXPECT_NE(p.image, VK_NULL_HANDLE);
    EXPECT_EQ(p.type, r.type);
    EXPECT_EQ(p.view_type, r.view);
    EXPECT_EQ(p.width, r.ew);
    EXPECT_EQ(p.height, r.eh);
    EXPECT_EQ(p.depth, r.ed);
    EXPECT_EQ(p.levels, r.elevels);
    EXPECT_EQ(p.layers, r.elayers);
    EXPECT_EQ(p.samples, r.esamples);
    EXPECT_EQ(p.usage & r.usage_has, r.usage_has) << std::hex << p.usage;
    EXPECT_EQ(p.usage & r.usage_not, 0u) << std::hex << p.usage;
    // The hook takes no image, it reports the latest creation. It has to be read before the next
    // make(), as does the list length below.
    const VkImageCreateFlags flags = tex_image_test_last_flags();
    EXPECT_EQ(flags & r.flags_has, r.flags_has) << std::hex << flags;
    EXPECT_EQ(flags & r.flags_not, 0u) << std::hex << flags;
    // Checked both ways: set where a row demands both block-view bits, clear in all other rows.
    // Comparing with the full mask keeps the row that also asks for kMutable on the right side.
    EXPECT_EQ(p.block_views, (r.flags_has & kBlockViews) == kBlockViews);
    EXPECT_EQ(p.drop, r.drop);
    EXPECT_EQ(p.listed, r.listed);
    EXPECT_EQ(tex_image_test_last_list(), r.list);
    EXPECT_EQ(p.twin, r.twin);
    EXPECT_EQ(p.format, e->f.vk);
    drop(e);
  }
}

// A listed image takes views of its own format and its twin only; anything else is turned into
// its own format, and the first such case is logged.
TEST_F(ImageShape, ListedImagesTakeOnlyTheirListedViewFormats) {
  up();
  settings({{"KZV_VK_FORMAT_LIST", "1"}});
  Tex *half = make(texture(T2D, RGBA16F, 32, 32, 1, 1));
  Tex *rgba = make(texture(T2D, RGBA8, 32, 32, 1, 1));
  ASSERT_TRUE(half && rgba);
  // Switched off only after the first two images exist. They must still behave as listed below,
  // which shows that the choice belongs to the image from its creation and is not read again when
  // a view is made.
  settings({{"KZV_VK_FORMAT_LIST", "0"}});
  Tex *free_form = make(texture(T2D, RGBA8, 32, 32, 1, 1));
  ASSERT_NE(free_form, nullptr);
  EXPECT_EQ(free_form->pub.listed, 0);
  struct Case {
    const VkTexImage *img;
    VkFormat want, got;
  } cases[] = {
      {&half->pub, VK_FORMAT_R32G32_UINT, VK_FORMAT_R16G16B16A16_SFLOAT},
      {&half->pub, VK_FORMAT_R16G16B16A16_SFLOAT, VK_FORMAT_R16G16B16A16_SFLOAT},
      {&rgba->pub, VK_FORMAT_R8G8B8A8_SRGB, VK_FORMAT_R8G8B8A8_SRGB},
      {&rgba->pub, VK_FORMAT_R32_UINT, VK_FORMAT_R8G8B8A8_UNORM},
      {&free_form->pub, VK_FORMAT_R32_UINT, VK_FORMAT_R32_UINT},
  };
  testing::internal::CaptureStderr();
  for (const Case &k : cases) EXPECT_EQ(vk_texture_view_format(k.img, k.want), k.got) << k.want;
  const std::string log = testing::internal::GetCapturedStderr();
  // 101 is R32G32_UINT and 97 is R16G16B16A16_SFLOAT. The 0 is VK_FORMAT_UNDEFINED, since the
  // half-float format has no twin to list.
  EXPECT_EQ(count_of(log, "vk: a target view of format 101 over an image listing 97 and 0: the image's own format"), 1)
      << log;
  // The R32_UINT view of the RGBA8 image is replaced as well, but it must add no second message.
  EXPECT_EQ(count_of(log, "vk: a target view of format"), 1) << log;
}

}  // namespace

namespace {

// Stand for the device's answer to a proposed image: nonzero accepts it. This one takes storage
// only together with EXTENDED_USAGE, so the first retry succeeds.
int no_storage_unless_extended(const VkImageCreateInfo *ci) {
  return !(ci->usage & VK_IMAGE_USAGE_STORAGE_BIT) || (ci->flags & VK_IMAGE_CREATE_EXTENDED_USAGE_BIT);
}
// Ignores the flags, so adding EXTENDED_USAGE does not help and storage has to go.
int no_storage(const VkImageCreateInfo *ci) { return !(ci->usage & VK_IMAGE_USAGE_STORAGE_BIT); }
// Refuses two usages at once, so that dropping storage alone is not enough and the feedback-loop
// step is reached too.
int no_feedback(const VkImageCreateInfo *ci) {
  return !(ci->usage & (VK_IMAGE_USAGE_STORAGE_BIT | VK_IMAGE_USAGE_ATTACHMENT_FEEDBACK_LOOP_BIT_EXT));
}

// Usage the device refuses: storage is kept with EXTENDED_USAGE when that is accepted, else left
// out; the feedback-loop usage is left out next. Each case is logged.
TEST_F(ImageShape, RefusedUsageIsLeftOut) {
  up();
  struct Case {
    const char *name;
    int (*answer)(const VkImageCreateInfo *);
    int feedback;  // the device context's feedback mode for this case
    VkImageUsageFlags usage_has, usage_not;
    VkImageCreateFlags flags_has;
    u8 fb_usage;
    // Searched for as part of the log. The feedback row starts in mid-message and runs to the
    // semicolon, so the storage refusal, which ends in 0x8, is not counted as the 0x80000 one.
    const char *line;
  } cases[] = {
      {"storage kept with extended usage", no_storage_unless_extended, VK_FEEDBACK_RESTART, kStorage, 0,
       VK_IMAGE_CREATE_EXTENDED_USAGE_BIT, 0, "vk: texture format 0x25 (VkFormat 37): storage kept with EXTENDED_USAGE"},
      {"storage left out", no_storage, VK_FEEDBACK_RESTART, kColor, kStorage, 0, 0,
       "vk: texture format 0x25 (VkFormat 37): usage 0x1f refused with usage 0x8; left out"},
      {"feedback loop left out", no_feedback, VK_FEEDBACK_LAYOUT, kColor,
       kStorage | VK_IMAGE_USAGE_ATTACHMENT_FEEDBACK_LOOP_BIT_EXT, 0, 0,
       "refused with usage 0x80000; left out"},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    tex_image_test_usage(k.answer);
    // Only one case asks for the layout mode, where the feedback-loop usage comes into play; the
    // fixture's own mode is kept to be put back.
    const int mode = c->feedback;
    c->feedback = k.feedback;
    testing::internal::CaptureStderr();
    Tex *e = make(texture(T2D, RGBA8, 32, 32, 1, 1));
    const std::string log = testing::internal::GetCapturedStderr();
    c->feedback = mode;
    // The answer hook and the feedback mode are restored before the ASSERT, which leaves the test
    // at once on failure and would otherwise pass the refusing device on to later tests.
    tex_image_test_usage(nullptr);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->pub.usage & k.usage_has, k.usage_has) << std::hex << e->pub.usage;
    EXPECT_EQ(e->pub.usage & k.usage_not, 0u) << std::hex << e->pub.usage;
    EXPECT_EQ(tex_image_test_last_flags() & k.flags_has, k.flags_has);
    EXPECT_EQ(e->pub.fb_usage, k.fb_usage);
    EXPECT_EQ(count_of(log, k.line), 1) << log;
    drop(e);
  }
}

}  // namespace
