// The HDR menu pass on the software driver, offscreen: a menu target cleared to a known colour,
// composed over a 10-bit picture, read back and compared with a model of the encoding and blend.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "gfx/present/gfx_hdr_int.h"
#include "gfx/present/hdrui/vk_hdr_ui.h"
#include "gfx/present/hdrui/vk_hdr_ui_int.h"
#include "gfx/vk/device/vk_device.h"
#include "tests/present/rig/offscreen_rig.h"

namespace {

constexpr u32 W = 12, H = 6;
constexpr VkFormat PIC_FMT = VK_FORMAT_A2B10G10R10_UNORM_PACK32;

// Red sits in the low ten bits, as A2B10G10R10 lays it out, and the two alpha bits are set, so
// pack(1, 0, 0) is 0xC0000001. Components are not masked and must stay below 1024.
u32 pack(u32 r, u32 g, u32 b) { return r | g << 10 | b << 20 | 3u << 30; }

double srgb_linear(double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); }

// Takes luminance as a fraction of 10000 nits and gives a 0 to 1 signal. An input of 1 gives
// exactly 1, because c1 + c2 and 1 + c3 are both 19.6875.
double pq_encode(double l) {
  const double m1 = 0.1593017578125, m2 = 78.84375, c1 = 0.8359375, c2 = 18.8515625, c3 = 18.6875;
  const double y = std::pow(l, m1);
  return std::pow((c1 + c2 * y) / (1 + c3 * y), m2);
}

// One picture texel after the menu texel m (premultiplied 8-bit sRGB) is composed over it.
void model(const u8 m[4], double white, const u32 dst[3], double out[3]) {
  // Zero cover leaves the picture as it is, and returning here also avoids dividing by zero below.
  const double a = m[3] / 255.0;
  if (a <= 0) {
    for (int k = 0; k < 3; k++) out[k] = dst[k];
    return;
  }
  double lin[3];
  // Premultiplication is undone before the curve, since the curve applies to the plain colour: 60
  // at alpha 128 is 60/128, about 0.47. A channel above its alpha, such as 150 at 128, gives 1.17
  // and is clamped to 1.
  for (int k = 0; k < 3; k++) lin[k] = srgb_linear(std::fmin(std::fmax(m[k] / 255.0 / a, 0), 1));
  // Each row sums to 1, so greys and white pass through unchanged.
  const double to2020[3][3] = {{0.6274, 0.3293, 0.0433}, {0.0691, 0.9195, 0.0114}, {0.0164, 0.0880, 0.8956}};
  for (int k = 0; k < 3; k++) {
    double c = to2020[k][0] * lin[0] + to2020[k][1] * lin[1] + to2020[k][2] * lin[2];
    c = std::fmin(std::fmax(c, 0) * white / 10000, 1);
    // The blend mixes PQ-encoded values, not linear light. The result stays unrounded, which is
    // one reason the tests allow a difference of one code value.
    out[k] = (a * pq_encode(c) + (1 - a) * dst[k] / 1023.0) * 1023;
  }
}

void to_layout(VkCommandBuffer cb, VkImage img, VkImageLayout from, VkImageLayout to) {
  VkImageMemoryBarrier2 b{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER_2};
  b.srcStageMask = b.dstStageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
  b.srcAccessMask = b.dstAccessMask = VK_ACCESS_2_MEMORY_READ_BIT | VK_ACCESS_2_MEMORY_WRITE_BIT;
  b.oldLayout = from;
  b.newLayout = to;
  b.srcQueueFamilyIndex = b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  b.image = img;
  b.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  VkDependencyInfo dep{VK_STRUCTURE_TYPE_DEPENDENCY_INFO};
  dep.imageMemoryBarrierCount = 1;
  dep.pImageMemoryBarriers = &b;
  vkCmdPipelineBarrier2(cb, &dep);
}

class HdrUi : public ::testing::Test {
 protected:
  // If the rig does not come up, gtest skips the test body but still runs TearDown.
  void SetUp() override {
    unsetenv("KZV_HDR_FAKE");
    ASSERT_TRUE(rig.up());
    gfx_hdr_test_reset();
    // Neighbouring texels differ in each channel, the first two being (0, 0, 1023) and (83, 37,
    // 962), so a shifted picture or swapped channels would show.
    for (u32 i = 0; i < W * H; i++) pic.push_back(pack(i * 83 % 1024, i * 37 % 1024, 1023 - i * 61 % 1024));
  }
  void TearDown() override {
    // The pass goes first because its Vulkan objects must be destroyed before their device.
    vk_hdr_ui_release();
    gfx_hdr_test_reset();
    EXPECT_EQ(rig.down(), 0) << "validation errors";
  }
  // The menu cleared to m, composed over the picture; the picture's texels afterwards.
  std::vector<u32> compose(const u8 m[4]) {
    RigImage dst = rig.image(PIC_FMT, W, H, VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT, pic.data(), 4);
    VkCommandBuffer cb = rig.begin();
    VkImageView target = vk_hdr_ui_target(cb, W, H);
    EXPECT_NE(target, VK_NULL_HANDLE);
    // The command buffer is submitted even without a target, and the empty result becomes a
    // failing distance in worst().
    if (!target) {
      rig.submit(cb);
      return {};
    }
    VkRenderingAttachmentInfo ca{VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO};
    ca.imageView = target;
    ca.imageLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
    // Nothing is drawn: the load operation alone fills the menu, and storing it keeps the colour
    // for the compose pass.
    ca.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
    ca.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
    for (int k = 0; k < 4; k++) ca.clearValue.color.float32[k] = m[k] / 255.0f;
    VkRenderingInfo ri{VK_STRUCTURE_TYPE_RENDERING_INFO};
    ri.renderArea = {{0, 0}, {W, H}};
    ri.layerCount = 1;
    ri.colorAttachmentCount = 1;
    ri.pColorAttachments = &ca;
    vkCmdBeginRendering(cb, &ri);
    vkCmdEndRendering(cb);
    to_layout(cb, dst.image, VK_IMAGE_LAYOUT_GENERAL, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
    vk_hdr_ui_compose(cb, dst.view, PIC_FMT, W, H);
    to_layout(cb, dst.image, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, VK_IMAGE_LAYOUT_GENERAL);
    rig.submit(cb);
    std::vector<u8> bytes = rig.read(dst.image, VK_IMAGE_LAYOUT_GENERAL, W, H, 4);
    std::vector<u32> out(W * H);
    memcpy(out.data(), bytes.data(), bytes.size());
    return out;
  }
  // Largest difference in code values between the composed picture and the model.
  double worst(const u8 m[4], double white, const std::vector<u32> &out) {
    double most = 0;
    for (u32 i = 0; i < W * H && i < out.size(); i++) {
      const u32 d[3] = {pic[i] & 1023, (pic[i] >> 10) & 1023, (pic[i] >> 20) & 1023};
      const u32 o[3] = {out[i] & 1023, (out[i] >> 10) & 1023, (out[i] >> 20) & 1023};
      double want[3];
      model(m, white, d, want);
      for (int k = 0; k < 3; k++) most = std::fmax(most, std::fabs(o[k] - want[k]));
    }
    // A result of the wrong size must not pass because few or no texels were compared, so it
    // returns a distance far above the tolerance.
    return out.size() == W * H ? most : 1e9;
  }
  OffscreenRig rig;
  std::vector<u32> pic;
};

struct MenuCase {
  const char *name;
  u8 m[4];
};
// Colours are premultiplied. BrighterThanItsCover has two channels above its alpha, which reaches
// the clamp in model(), and Transparent takes its early return.
const MenuCase kMenu[] = {
    {"OpaqueWhite", {255, 255, 255, 255}},   {"OpaqueOrange", {255, 128, 64, 255}},
    {"HalfCovered", {60, 30, 90, 128}},      {"BrighterThanItsCover", {100, 150, 200, 128}},
    {"FaintDark", {3, 1, 2, 20}},            {"Transparent", {0, 0, 0, 0}},
};

TEST_F(HdrUi, MenuOverTheHdrPicture) {
  for (int hdr = 0; hdr < 2; hdr++) {
    // An HDR display's paper white, and the SDR reference white when HDR is only being tried.
    const double white = hdr ? 200 : 203;
    // The first round relies on the state SetUp has reset, so the SDR case has to run before this
    // call.
    if (hdr) gfx_hdr_test_set(1, 800, 200);
    for (const MenuCase &k : kMenu) {
      const std::vector<u32> out = compose(k.m);
      EXPECT_LE(worst(k.m, white, out), 1.0) << k.name << " white " << white;
    }
  }
  EXPECT_EQ(vk_hdr_ui_state()->fmt, PIC_FMT);
}

// The pass is made again after a release (a new device), and follows a new size.
TEST_F(HdrUi, AgainAfterReleaseAndResize) {
  const u8 m[4] = {200, 100, 50, 255};
  EXPECT_LE(worst(m, 203, compose(m)), 1.0);
  vk_hdr_ui_release();
  EXPECT_EQ(vk_hdr_ui_state()->tried, 0);
  EXPECT_LE(worst(m, 203, compose(m)), 1.0);
  // Asking for the target is enough to change the recorded size, here from 12 by 6 to 6 by 3,
  // without composing anything.
  VkCommandBuffer cb = rig.begin();
  EXPECT_NE(vk_hdr_ui_target(cb, W / 2, H / 2), VK_NULL_HANDLE);
  rig.submit(cb);
  EXPECT_EQ(vk_hdr_ui_state()->w, W / 2);
  EXPECT_EQ(vk_hdr_ui_state()->h, H / 2);
}

}  // namespace
