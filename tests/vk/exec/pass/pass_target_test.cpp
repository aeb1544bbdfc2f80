// Render targets over real textures on the software driver with validation on: what each texture
// and view resolves to, the views made for them and their release at the fence, a pass cleared
// through its attachments and read back, and a texture copy lent the recording's command buffer.
#include <ostream>

#include "gfx/qgx/tex/qgx_tex.h"
#include "gfx/vk/mem/upload/vk_upload.h"
#include "gfx/vk/rec/vk_rec.h"
#include "gfx/vk/sync/vk_sync.h"
#include "gfx/vk/tex/reg/tex_alias_int.h"
#include "gfx/vk/tex/reg/tex_reg_int.h"
#include "gfx/vk/tex/reg/vk_tex_reg.h"
#include "tests/vk/exec/pass/pass_world.h"
#include "tests/vk/sync/sync_world.h"

using PassTargets = PassWorld;

namespace {

constexpr i32 T2D = QGX_TEXTURE_TARGET_2D, T3D = QGX_TEXTURE_TARGET_3D, TARR = QGX_TEXTURE_TARGET_2D_ARRAY;
constexpr i32 RGBA8 = QGX_FORMAT_RGBA8, RG32UI = 23, D16 = 50, D32S8 = 54, SRGB8 = QGX_FORMAT_RGBA8_SRGB;
constexpr i32 BC1 = QGX_FORMAT_RGBA_DXT1;

// The number n picks the address, in steps of 1 MiB from the start of the GPU-only range.
// Different numbers therefore give textures that do not overlap, while cases with the same number
// and shape describe the same texture.
tex_t gpu(i32 target, i32 format, u32 w, u32 h, u32 depth, u32 levels, u64 n, i32 flags = 0) {
  tex_t t = RegWorld::tex_at(target, format, w, h, depth, levels, TEX_GPU_ONLY_LO + n * 0x100000);
  t.d.flags = flags;
  t.d.swizzle_r = 2, t.d.swizzle_g = 3, t.d.swizzle_b = 4, t.d.swizzle_a = 5;
  return t;
}

view_t levels_at(u8 base) { return view_t{1, base, 1, 0, 0, 0, 0, {}, {}}; }
// A count of 0 means all layers from the first to the end: from layer 1 of four that is three
// layers.
view_t layers_at(u16 first, u16 n) { return view_t{2, 0, 0, 0, first, n, 0, {}, {}}; }
view_t format_as(u16 f) { return view_t{4, 0, 0, 0, 0, 0, f, {}, {}}; }

// One texture, an optional view and the kind of slot, followed by the target they should resolve
// to. For a left-out target the fields after image are not compared.
struct TargetCase {
  const char *name;
  tex_t t;
  int has_v;
  view_t v;
  int depth_slot;
  // What comes out; image 0: left out.
  int image;
  VkFormat format;
  VkImageViewType type;
  VkImageAspectFlags aspect;
  u32 level, base, layers, w, h;
  u8 is3d, blocks;
  i32 qgx_format;
};
// GoogleTest finds this by the argument's type and prints the case name in place of the raw bytes
// of the struct.
void PrintTo(const TargetCase &c, std::ostream *os) { *os << c.name; }

constexpr VkImageViewType V2 = VK_IMAGE_VIEW_TYPE_2D, VA = VK_IMAGE_VIEW_TYPE_2D_ARRAY;
constexpr VkImageAspectFlags COL = VK_IMAGE_ASPECT_COLOR_BIT, DEP = VK_IMAGE_ASPECT_DEPTH_BIT,
                             DS = VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT;
constexpr VkFormat UN = VK_FORMAT_UNDEFINED;

// Sizes follow the chosen level: level 2 of 64x32 is 16x8. Layers are cut to what exists, so four
// layers from layer 2 of four become two. Level 1 of a 16x16x8 volume has four slices, rendered as
// an array of four 8x8 layers. A BC1 block covers 4x4 texels in 8 bytes, so a view with 8 bytes
// per texel sees 64x32 as 16x8. The same view over a 4-byte format does not match, and the texture
// keeps its own format.
const TargetCase kTargets[] = {
    {"Whole", gpu(T2D, RGBA8, 64, 32, 1, 3, 1), 0, {}, 0, 1, VK_FORMAT_R8G8B8A8_UNORM, V2, COL, 0, 0, 1, 64, 32, 0, 0,
     RGBA8},
    {"Level2", gpu(T2D, RGBA8, 64, 32, 1, 3, 1), 1, levels_at(2), 0, 1, VK_FORMAT_R8G8B8A8_UNORM, V2, COL, 2, 0, 1, 16,
     8, 0, 0, RGBA8},
    {"LevelPastTheEnd", gpu(T2D, RGBA8, 64, 32, 1, 3, 1), 1, levels_at(3), 0, 0, UN, V2, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {"Layers2To5OfFour", gpu(TARR, RGBA8, 32, 32, 4, 1, 2), 1, layers_at(2, 4), 0, 1, VK_FORMAT_R8G8B8A8_UNORM, VA,
     COL, 0, 2, 2, 32, 32, 0, 0, RGBA8},
    {"LayersFrom1ToTheEnd", gpu(TARR, RGBA8, 32, 32, 4, 1, 2), 1, layers_at(1, 0), 0, 1, VK_FORMAT_R8G8B8A8_UNORM, VA,
     COL, 0, 1, 3, 32, 32, 0, 0, RGBA8},
    {"LayerPastTheEnd", gpu(TARR, RGBA8, 32, 32, 4, 1, 2), 1, layers_at(4, 1), 0, 0, UN, V2, 0, 0, 0, 0, 0, 0, 0, 0,
     0},
    {"Slices3DLevel1", gpu(T3D, RGBA8, 16, 16, 8, 2, 3), 1, levels_at(1), 0, 1, VK_FORMAT_R8G8B8A8_UNORM, VA, COL, 1,
     0, 4, 8, 8, 1, 0, RGBA8},
    {"DepthOnly", gpu(T2D, D16, 32, 16, 1, 1, 4), 0, {}, 1, 1, VK_FORMAT_D16_UNORM, V2, DEP, 0, 0, 1, 32, 16, 0, 0,
     D16},
    {"DepthStencil", gpu(T2D, D32S8, 32, 16, 1, 1, 5), 0, {}, 1, 1, VK_FORMAT_D32_SFLOAT_S8_UINT, V2, DS, 0, 0, 1, 32,
     16, 0, 0, D32S8},
    {"DepthInAColourSlot", gpu(T2D, D16, 32, 16, 1, 1, 4), 0, {}, 0, 0, UN, V2, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {"ColourInTheDepthSlot", gpu(T2D, RGBA8, 64, 32, 1, 3, 1), 0, {}, 1, 0, UN, V2, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {"SrgbView", gpu(T2D, RGBA8, 64, 32, 1, 3, 1), 1, format_as(SRGB8), 0, 1, VK_FORMAT_R8G8B8A8_SRGB, V2, COL, 0, 0, 1,
     64, 32, 0, 0, SRGB8},
    {"ViewOfOtherBytesPerTexel", gpu(T2D, RGBA8, 64, 32, 1, 3, 1), 1, format_as(RG32UI), 0, 1,
     VK_FORMAT_R8G8B8A8_UNORM, V2, COL, 0, 0, 1, 64, 32, 0, 0, RGBA8},
    {"BlockView", gpu(T2D, BC1, 64, 32, 1, 1, 6), 1, format_as(RG32UI), 0, 1, VK_FORMAT_R32G32_UINT, V2, COL, 0, 0, 1,
     16, 8, 0, 1, RG32UI},
    {"BlockImageWithoutView", gpu(T2D, BC1, 64, 32, 1, 1, 6), 0, {}, 0, 0, UN, V2, 0, 0, 0, 0, 0, 0, 0, 0, 0},
};

class PassTarget : public PassWorld, public ::testing::WithParamInterface<TargetCase> {};

TEST_P(PassTarget, ResolvesToTheImagePartThatIsRendered) {
  const TargetCase &c = GetParam();
  replay([&](VkExec *ex) {
    VkExecTarget o{};
    resolve_target(&c.t, &c.v, c.has_v, c.depth_slot, &o);
    EXPECT_EQ(o.tex, &c.t);
    ASSERT_EQ(o.image != VK_NULL_HANDLE, c.image == 1);
    // Leaves just the lambda; a left-out target has no image or view to compare.
    if (!c.image) return;
    const VkTexImage *img = vk_texture_get(&c.t);
    ASSERT_NE(img, nullptr);
    EXPECT_EQ(o.image, img->image);
    EXPECT_EQ(o.img, img);
    EXPECT_EQ(o.format, c.format);
    EXPECT_EQ(o.view_type, c.type);
    EXPECT_EQ(o.aspect, c.aspect);
    EXPECT_EQ(o.level, c.level);
    EXPECT_EQ(o.base_layer, c.base);
    EXPECT_EQ(o.layers, c.layers);
    EXPECT_EQ(o.width, c.w);
    EXPECT_EQ(o.height, c.h);
    EXPECT_EQ(o.is3d, c.is3d);
    EXPECT_EQ(o.blocks, c.blocks);
    EXPECT_EQ(o.samples, 1u);
    EXPECT_EQ(o.qgx_format, c.qgx_format);
    // The view the pass would use is valid for the device.
    EXPECT_NE(view_of(ex, &o), VK_NULL_HANDLE);
  });
}

// The case name becomes part of the test name, so it has to be unique and made of letters and
// digits, without spaces or dashes.
INSTANTIATE_TEST_SUITE_P(Cases, PassTarget, ::testing::ValuesIn(kTargets),
                         [](const ::testing::TestParamInfo<TargetCase> &i) { return std::string(i.param.name); });

TEST_F(PassTargets, ATargetWithoutTheAttachmentUsageIsLoggedOnce) {
  // A block format kept in the GPU-only range without block views: it cannot be rendered at all.
  const tex_t t = gpu(T2D, BC1, 64, 32, 1, 1, 7, 0x20);
  testing::internal::CaptureStderr();
  replay([&](VkExec *) {
    VkExecTarget o{};
    resolve_target(&t, nullptr, 0, 0, &o);
    EXPECT_EQ(o.image, VK_NULL_HANDLE);
    resolve_target(&t, nullptr, 0, 0, &o);
  });
  const std::string log = testing::internal::GetCapturedStderr();
  // As Vulkan flags, usage 0x7 is transfer source, transfer destination and sampled; the colour
  // attachment bit, 0x10, is not among them. The target is resolved twice above, yet one line is
  // expected.
  EXPECT_EQ(count_of(log, "vk: render target format 0x42 target 1 (64x32, colour) left out: image without the "
                          "attachment usage (usage 0x7, type 1)"),
            1)
      << log;
}

TEST_F(PassTargets, ViewsMadeForACommandBufferAreSharedAndDestroyedOnceItsFenceIsReached) {
  const tex_t t = gpu(T2D, RGBA8, 64, 32, 1, 3, 8);
  VkImageView a = VK_NULL_HANDLE, b = VK_NULL_HANDLE;
  const u64 fence = replay([&](VkExec *ex) {
    VkExecTarget l0{}, l1{};
    const view_t v1 = levels_at(1);
    // Two levels of one texture share the image but need a view each, so the level has to take
    // part in the look-up of views already made.
    resolve_target(&t, nullptr, 0, 0, &l0);
    resolve_target(&t, &v1, 1, 0, &l1);
    a = view_of(ex, &l0);
    EXPECT_EQ(view_of(ex, &l0), a) << "one view per target and command buffer";
    b = view_of(ex, &l1);
    EXPECT_NE(a, b);
    EXPECT_EQ(ex->nviews, 2);
  });
  // The views are released some time after the recording, once the fence is reached, so the test
  // polls for it and does not expect it at once.
  ASSERT_TRUE(within_10s([] { return destroyed().size() >= 2; }));
  const std::vector<DestroyedView> gone = destroyed();
  // Exactly two: the repeated view_of for level 0 must not have left a third view behind.
  ASSERT_EQ(gone.size(), 2u);
  EXPECT_EQ(gone[0].view, (u64)a);
  EXPECT_EQ(gone[1].view, (u64)b);
  for (const DestroyedView &d : gone) EXPECT_GE(d.timeline, fence) << "destroyed while the GPU could still use it";
}

TEST_F(PassTargets, APassOverARealTargetIsClearedThroughItsAttachmentWithinTheScissor) {
  tex_t t = gpu(T2D, RGBA8, 64, 32, 1, 1, 9);
  replay([&](VkExec *ex) {
    ex->rt.n = 1;
    ex->rt.color[0] = &t;
    ex->has_scissor = 1;
    // Cut to the 64x32 pass this runs from x 0 to 32 and from y 8 to 32, an area of 32x24.
    ex->scissor = {-8, 8, 40, 100};
    vk_exec_pass_begin(ex);
    // A failed ASSERT returns from the lambda alone, so the read-back after replay still runs.
    ASSERT_EQ(ex->in_pass, 1);
    EXPECT_EQ(ex->pass_w, 64u);
    EXPECT_EQ(ex->pass_h, 32u);
    EXPECT_EQ(ex->pipe.color_fmt[0], RGBA8);
    VkClearAttachment blue{VK_IMAGE_ASPECT_COLOR_BIT, 0, {}};
    blue.clearValue.color = {{0.0f, 0.0f, 1.0f, 1.0f}};
    VkClearRect all{{{0, 0}, {64, 32}}, 0, 1};
    // Blue goes over the whole target first and green over the clipped part second. In the other
    // order the blue would cover the green and the scissor could not be seen in the result.
    rc_vkCmdClearAttachments(ex->cb, 1, &blue, 1, &all);
    VkClearAttachment green = blue;
    green.clearValue.color = {{0.0f, 1.0f, 0.0f, 1.0f}};
    VkClearRect clip{vk_exec_scissor(ex), 0, 1};
    EXPECT_EQ(clip.rect.extent.width, 32u);
    EXPECT_EQ(clip.rect.extent.height, 24u);
    rc_vkCmdClearAttachments(ex->cb, 1, &green, 1, &clip);
    // The two clears are recorded directly and not through the pass code, so they are added to the
    // command count by hand.
    ex->recorded += 2;
  });
  Tex *e = lookup(t);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->pub.gpu_owned, 1) << "the pass end tells the texture code";
  const std::vector<u32> px = texels(e);
  // Wrong texels are counted so that a failure gives one message and not up to 2048. Read as
  // little-endian words, RGBA8 green is 0xFF00FF00 and blue is 0xFFFF0000.
  int wrong = 0;
  for (u32 y = 0; y < 32; y++)
    for (u32 x = 0; x < 64; x++) wrong += px[y * 64 + x] != (x < 32 && y >= 8 ? 0xFF00FF00u : 0xFFFF0000u);
  EXPECT_EQ(wrong, 0) << std::hex << px[0] << " " << px[31 * 64 + 63];
}

TEST_F(PassTargets, ATextureCopyInsideARecordingLandsInItsCommandBuffer) {
  const tex_t target = gpu(T2D, RGBA8, 32, 16, 1, 1, 10);
  Tex *s = lookup(target);
  ASSERT_NE(s, nullptr);
  const float red[4] = {1.0f, 0.0f, 0.0f, 1.0f};
  // The red goes into the first texture alone. It can turn up in the swizzled one at the end only
  // if the copy between them ran.
  paint(s, target, red);
  settle();
  // The counter belongs to the shared texture registry, so it is read under the texture lock. The
  // test compares it with a later reading, as earlier work may have raised it already.
  tex_lock_enter();
  const u64 copied = tex_reg.n_alias_copied;
  tex_lock_leave();
  Tex *e = nullptr;
  // Taken after the painting has settled, so that the painting's own uploads are not mistaken for
  // the copy. An unchanged number after the replay shows that the copy did not go through the
  // upload batch.
  const u64 batches = vk_upload_flush(0);
  replay([&](VkExec *ex) {
    ex->rt.n = 1;
    ex->rt.color[0] = const_cast<tex_t *>(&target);
    vk_exec_pass_begin(ex);  // the copy must end the pass and reopen it
    // The swizzled description names the same memory but gets a texture of its own, which is
    // filled by copying from the painted one. Vulkan allows no image copy inside a rendering pass,
    // so the look-up has to come after the pass begin to test that the pass is ended for the copy
    // and open again afterwards.
    e = lookup(swizzled(target));
    EXPECT_EQ(ex->in_pass, 1);
  });
  EXPECT_EQ(vk_upload_flush(0), batches) << "the copy went into the upload batch";
  ASSERT_NE(e, nullptr);
  tex_lock_enter();
  EXPECT_EQ(tex_reg.n_alias_copied, copied + 1);
  tex_lock_leave();
  int wrong = 0;
  // Red in RGBA8, read as a little-endian word, is 0xFF0000FF.
  for (u32 v : texels(e)) wrong += v != 0xFF0000FFu;
  EXPECT_EQ(wrong, 0);
}

}  // namespace
