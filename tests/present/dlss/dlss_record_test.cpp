// The DLSS record on the software driver with the fake bridge (its evaluation is a nearest blit of
// the copied picture onto the output): the composed picture against a CPU reference of the same
// steps, frame generation's outputs and tags, the fallbacks, and the two paths' own picture views.
#include <gtest/gtest.h>
#include <vk_mem_alloc.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/base/cfg.h"
#include "gfx/present/dlss/sl_shim.h"
#include "gfx/present/dlss/sl_shim_int.h"
#include "gfx/present/dlss/vk_dlss_int.h"
#include "gfx/present/gfx_present_hooks.h"
#include "gfx/vk/device/vk_device.h"
#include "gfx/vk/sync/vk_sync.h"
#include "tests/present/dlss/fake_bridge.h"
#include "tests/present/mv/mv_gpu.h"
#include "tests/present/mv/mv_world.h"

namespace {

// A host image of RGBA8 texels.
struct Pic {
  u32 w, h;
  // Rows are tightly packed from the top, 4 bytes per texel, which is also the layout the buffer
  // copies in upload() and read() use.
  std::vector<u8> px;
  const u8 *at(u32 x, u32 y) const { return &px[4 * (y * w + x)]; }
};

// Red rises from 0 to 255 across and green from 0 to 255 down, so a shift or a wrong scale shows
// as a drift. Blue changes by 37 (modulo 256) from one column to the next, so even one texel of
// offset is far outside the tolerance. Both sides must be at least 2, or the ramps divide by zero.
Pic pattern(u32 w, u32 h) {
  Pic p{w, h, std::vector<u8>(4 * w * h)};
  for (u32 y = 0; y < h; y++)
    for (u32 x = 0; x < w; x++) {
      u8 *q = &p.px[4 * (y * w + x)];
      q[0] = (u8)(x * 255 / (w - 1));
      q[1] = (u8)(y * 255 / (h - 1));
      q[2] = (u8)((x * 37 + y * 91) & 255);
      q[3] = 255;
    }
  return p;
}

using mvgpu::Buf;
using mvgpu::drop;
using mvgpu::host;
using mvgpu::Once;

// The standard sRGB curve and its inverse on the 0 to 1 range, with the linear piece near black.
float srgb_dec(float x) { return x <= 0.04045f ? x / 12.92f : std::pow((x + 0.055f) / 1.055f, 2.4f); }
float srgb_enc(float x) { return x < 0.0031308f ? 12.92f * x : 1.055f * std::pow(x, 1 / 2.4f) - 0.055f; }

// The motion-vector link of the tests: inputs of the crop's size with an invertible camera.
u64 g_mv_frame;
// Null means the frame has no HUD-less scene. Whoever sets it must do so before the record,
// because mv_inputs hands it over from there.
VkImageView g_hudless_view;
// Clearing the whole frame first leaves the views it does not set empty. The frame number goes up
// by one per call, so consecutive records count as consecutive frames.
int mv_inputs(VkCommandBuffer, u32, const int *crop, VkMvFrame *out) {
  *out = VkMvFrame{};
  out->frame = ++g_mv_frame;
  out->w = (u32)crop[2];
  out->h = (u32)crop[3];
  out->color_view = g_hudless_view;
  // Identity view matrices and a perspective projection (w = -z).
  for (int r = 0; r < 4; r++) {
    out->cam[3 + r][r] = 1;
    out->cam[24 + r][r] = 1;
  }
  // Rows 7 to 10 hold the projection. A point at z = -1 gets w = 1 and a clip depth of 1 - 0.2 =
  // 0.8. The -0.2 is what keeps the matrix invertible: without it the last two rows would be
  // equal.
  out->cam[7][0] = 1;
  out->cam[8][1] = 1;
  out->cam[9][2] = -1;
  out->cam[9][3] = -0.2f;
  out->cam[10][2] = -1;
  out->cam[14][0] = 0.1f;
  out->cam[14][1] = 100;
  return 1;
}
void no_jitter(int) {}
void no_pictures(VkImageView, VkImageView) {}

// Brings up a real device on which the upscaler's start-up calls are made by hand against the fake
// bridge. The helpers run one command buffer at a time to its end, so a test can read a result as
// soon as the call returns.
class DlssRecord : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("KZV_VK_VALIDATION", "1", 1);
    setenv("KZV_UPSCALER", "dlss", 1);
    setenv("KZV_FRAMEGEN_TYPE", "dlss", 1);
    // Frame generation starts switched off; the tests that need it set this variable again before
    // they record.
    setenv("KZV_DLSSG", "off", 1);
    // Taken before the device exists and compared after it is gone, so errors raised during
    // start-up and shutdown count as well.
    errors_before = vk_validation_errors_total();
    ASSERT_EQ(vk_init(), 1);
    c = vk_ctx();
    // The bridge must be in place before the first vk_dlss call below, since those calls are meant
    // to reach the fake.
    fake = &fake_bridge_install();
    fake->device = c->device;
    vk_dlss_reset();
    saved_link = dlss_mv_link;
    dlss_mv_link = DlssMvLink{no_jitter, no_pictures, mv_inputs};
    g_hudless_view = VK_NULL_HANDLE;
    // The extension names are collected and then dropped: the instance and device already exist.
    // The calls are made for their effect on the upscaler's state, in the order a program start
    // would make them.
    const char *names[8];
    u32 count = 0, extra = 0;
    vk_dlss_pre_instance(nullptr, 0, names, &count, 8);
    vk_dlss_pre_device(0x10DE, nullptr, 0, names, &count, 8, &extra);
    vk_dlss_post_device(c->instance, c->phys, c->device, c->gfx_family, 1);
    ASSERT_EQ(vk_dlss_active(), 1);
  }
  // The order matters: wait until the GPU is idle, destroy the view before the image it looks at,
  // free the images while the allocator still lives, shut the upscaler down while the bridge is
  // still installed, and take the device down last.
  void TearDown() override {
    vkDeviceWaitIdle(c->device);
    if (g_hudless_view) vkDestroyImageView(c->device, g_hudless_view, nullptr);
    g_hudless_view = VK_NULL_HANDLE;
    for (auto &p : pics) vmaDestroyImage(c->vma, p.first, p.second);
    vk_dlss_shutdown();
    fake_bridge_remove();
    dlss_mv_link = saved_link;
    vk_shutdown();
    unsetenv("KZV_VK_VALIDATION");
    unsetenv("KZV_UPSCALER");
    unsetenv("KZV_FRAMEGEN_TYPE");
    unsetenv("KZV_DLSSG");
    unsetenv("KZV_DLSS_MASK");
    EXPECT_EQ(vk_validation_errors_total() - errors_before, 0);
  }
  // Leaves the picture in the general layout, in which the records and read() use it. The image
  // belongs to pics and lives until TearDown; the staging buffer can go at once, because run() has
  // finished the copy.
  VkImage upload(const Pic &p, VkFormat fmt = VK_FORMAT_R8G8B8A8_UNORM) {
    VkImageCreateInfo ii{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
    ii.imageType = VK_IMAGE_TYPE_2D;
    ii.format = fmt;
    ii.extent = {p.w, p.h, 1};
    ii.mipLevels = ii.arrayLayers = 1;
    ii.samples = VK_SAMPLE_COUNT_1_BIT;
    ii.usage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT;
    VmaAllocationCreateInfo ai{};
    ai.usage = VMA_MEMORY_USAGE_AUTO_PREFER_DEVICE;
    VkImage img = VK_NULL_HANDLE;
    VmaAllocation a = nullptr;
    EXPECT_EQ(vmaCreateImage(c->vma, &ii, &ai, &img, &a, nullptr), VK_SUCCESS);
    pics.emplace_back(img, a);
    Buf hb = host(p.px.size());
    memcpy(hb.map, p.px.data(), p.px.size());
    Once o(c);
    mvgpu::barrier(o.cb, img, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_GENERAL);
    VkBufferImageCopy r{};
    r.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    r.imageExtent = {p.w, p.h, 1};
    vkCmdCopyBufferToImage(o.cb, hb.b, img, VK_IMAGE_LAYOUT_GENERAL, 1, &r);
    o.run();
    drop(hb);
    return img;
  }
  // Needs an image in the general layout with 4 bytes per texel.
  Pic read(VkImage img, u32 w, u32 h) {
    Buf hb = host(4ull * w * h);
    Once o(c);
    VkBufferImageCopy r{};
    r.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    r.imageExtent = {w, h, 1};
    vkCmdCopyImageToBuffer(o.cb, img, VK_IMAGE_LAYOUT_GENERAL, hb.b, 1, &r);
    o.run();
    Pic p{w, h, std::vector<u8>(4ull * w * h)};
    memcpy(p.px.data(), hb.map, p.px.size());
    drop(hb);
    return p;
  }
  // One record into its own command buffer, run to the end.
  VkImage record(VkImage pic, u32 pw, u32 ph, const int crop[4], int ow, int oh, int slot = 0) {
    Once o(c);
    // The output rectangle covers the whole window, so no part of the output is left as a border.
    int rect[4] = {0, 0, ow, oh};
    const VkImage out = vk_dlss_record(o.cb, slot, pic, VK_FORMAT_R8G8B8A8_UNORM, crop, (int)pw, (int)ph, ow, oh, rect);
    o.run();
    return out;
  }
  VkCtx *c = nullptr;
  FakeBridge *fake = nullptr;
  DlssMvLink saved_link{};
  std::vector<std::pair<VkImage, VmaAllocation>> pics;
  i64 errors_before = 0;
};

// The CPU reference of the compose for a 2x nearest "evaluation" without a bias mask: the scene is
// the copied crop (sRGB round trip), G the picture sampled bilinearly at the crop's coordinates.
float ref_channel(const Pic &p, const int crop[4], u32 ow, u32 oh, u32 x, u32 y, int ch, int mask) {
  // Pixel centres, hence the half. With the crop {4, 6, 32, 24} and a 64 wide output, x = 5 gives
  // u = 5.5 / 64 and u * 32 = 2.75, so sx is 2 and the scene texel is column 6.
  const float u = (x + 0.5f) / ow, v = (y + 0.5f) / oh;
  const u32 sx = (u32)(u * crop[2]), sy = (u32)(v * crop[3]);  // the nearest blit's source texel
  const float S = srgb_enc(srgb_dec(p.at(crop[0] + sx, crop[1] + sy)[ch] / 255.0f));
  // Taking off half a texel turns a position into an index plus weight. The same x = 5 gives 4 +
  // 2.75 - 0.5 = 6.25: three quarters of column 6 and one quarter of column 7.
  const float gx = crop[0] + u * crop[2] - 0.5f, gy = crop[1] + v * crop[3] - 0.5f;
  const int x0 = (int)std::floor(gx), y0 = (int)std::floor(gy);
  const float fx = gx - x0, fy = gy - y0;
  auto tex = [&](int tx, int ty) {
    // Clamped to the picture and not to the crop, so the edge of the output may blend in texels
    // from outside it: x = 0 gives 3.75, a quarter of which comes from column 3, left of the crop.
    tx = std::min(std::max(tx, 0), (int)p.w - 1);
    ty = std::min(std::max(ty, 0), (int)p.h - 1);
    return p.at((u32)tx, (u32)ty)[ch] / 255.0f;
  };
  const float G = (tex(x0, y0) * (1 - fx) + tex(x0 + 1, y0) * fx) * (1 - fy) +
                  (tex(x0, y0 + 1) * (1 - fx) + tex(x0 + 1, y0 + 1) * fx) * fy;
  // Mask 3 shows the sampled picture everywhere, mask 1 on the right half only, and mask 0 leaves
  // the scene alone.
  if (mask == 3) return G;
  if (mask == 1 && u >= 0.5f) return G;
  return S;
}

class DlssCompose : public DlssRecord, public ::testing::WithParamInterface<int> {};
TEST_P(DlssCompose, WithinOneStepOfTheCpuReference) {
  const int mask = GetParam();
  setenv("KZV_DLSS_MASK", std::to_string(mask).c_str(), 1);
  const Pic p = pattern(48, 40);
  const VkImage pic = upload(p);
  const int crop[4] = {4, 6, 32, 24};
  const VkImage out = record(pic, p.w, p.h, crop, 64, 48);
  ASSERT_NE(out, VK_NULL_HANDLE);
  // Makes sure the picture went through the evaluation, so a matching result cannot come from a
  // path that skipped it.
  EXPECT_EQ(fake->count("evaluate"), 1);
  const Pic got = read(out, 64, 48);
  int worst = 0;
  for (u32 y = 0; y < 48; y++)
    for (u32 x = 0; x < 64; x++)
      for (int ch = 0; ch < 3; ch++) {
        const int want = (int)std::lround(ref_channel(p, crop, 64, 48, x, y, ch, mask) * 255);
        worst = std::max(worst, std::abs(want - (int)got.at(x, y)[ch]));
      }
  // One step of 255 is allowed for rounding to 8 bits and for the difference between GPU and CPU
  // arithmetic.
  EXPECT_LE(worst, 1);
}
INSTANTIATE_TEST_SUITE_P(Masks, DlssCompose, ::testing::Values(0, 1, 3));

// The options go to the bridge with each of the three records, and a changed model is used by the
// very next one. The log lines, in contrast, appear once per change: the third record repeats the
// second's settings and adds nothing.
TEST_F(DlssRecord, ModelChangeTakesEffectAfterTheSettingsMove) {
  unsetenv("KZV_DLSS_MODEL");
  cfg_set("KZV_DLSS_MODEL", "transformer");
  const Pic p = pattern(16, 16);
  const VkImage pic = upload(p);
  const int crop[4] = {0, 0, 16, 16};
  testing::internal::CaptureStderr();
  record(pic, 16, 16, crop, 32, 32);
  cfg_set("KZV_DLSS_MODEL", "cnn");
  record(pic, 16, 16, crop, 32, 32);
  record(pic, 16, 16, crop, 32, 32);
  // Settings outlive the test, so the model it started with is put back before the assertions,
  // which may return early.
  cfg_set("KZV_DLSS_MODEL", "transformer");
  const std::string log = testing::internal::GetCapturedStderr();
  ASSERT_EQ(fake->dlss_options.size(), 3u);
  EXPECT_EQ(fake->dlss_options[0].quality_preset, SL_PRESET_K);
  EXPECT_EQ(fake->dlss_options[1].quality_preset, SL_PRESET_F);
  EXPECT_EQ(fake->dlss_options[2].quality_preset, SL_PRESET_F);
  EXPECT_EQ(count_of(log, "dlss: Streamline options set — model cnn (preset F), quality quality, out 32x32"), 1) << log;
  EXPECT_EQ(count_of(log, "dlss: first frame upscaled (16x16 to 32x32, quality quality, model transformer)"), 1)
      << log;
  EXPECT_EQ(count_of(log, "dlss: quality quality, model cnn (16x16 to 32x32)"), 1) << log;
}

TEST_F(DlssRecord, OutputSmallerThanThePictureFallsBackOnce) {
  const Pic p = pattern(32, 32);
  const VkImage pic = upload(p);
  const int crop[4] = {0, 0, 32, 32};
  testing::internal::CaptureStderr();
  // Too small in one direction is enough: first the width is short, then the height. The second
  // window has a different size and still adds no second message.
  EXPECT_EQ(record(pic, 32, 32, crop, 24, 40), VK_NULL_HANDLE);
  EXPECT_EQ(record(pic, 32, 32, crop, 40, 24), VK_NULL_HANDLE);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(count_of(log, "dlss: window 24x40 smaller than the picture 32x32: not upscaled by DLSS"), 1) << log;
  EXPECT_EQ(count_of(log, "smaller than the picture"), 1) << log;
  EXPECT_EQ(fake->count("evaluate"), 0);
}

TEST_F(DlssRecord, WrongFormatSaidOnce) {
  const Pic p = pattern(16, 16);
  const VkImage pic = upload(p);
  const int crop[4] = {0, 0, 16, 16};
  testing::internal::CaptureStderr();
  for (int i = 0; i < 2; i++) {
    Once o(c);
    int rect[4] = {0, 0, 32, 32};
    // Called directly because record() always passes RGBA8. The picture itself is RGBA8; the
    // refusal goes by the format argument.
    EXPECT_EQ(vk_dlss_record(o.cb, 0, pic, VK_FORMAT_R16G16B16A16_SFLOAT, crop, 16, 16, 32, 32, rect), VK_NULL_HANDLE);
    o.run();
  }
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(count_of(log, "not RGBA8: not upscaled by DLSS"), 1) << log;
}

TEST_F(DlssRecord, FailedEvaluationSkipsTheFrame) {
  const Pic p = pattern(16, 16);
  const VkImage pic = upload(p);
  const int crop[4] = {0, 0, 16, 16};
  // Six scripted failures for the six records below. Each returns no image, so the caller gets
  // nothing half done, while the log stops after four messages.
  fake->script["evaluate"] = {3, 3, 3, 3, 3, 3};
  testing::internal::CaptureStderr();
  for (int i = 0; i < 6; i++) EXPECT_EQ(record(pic, 16, 16, crop, 32, 32), VK_NULL_HANDLE);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(count_of(log, "not upscaled by DLSS"), 4) << log;
}

// With a quality word that names no mode, the mode follows from output size over picture size,
// chosen again for each record.
TEST_F(DlssRecord, ModeFromTheScaleWhenTheWordIsUnknown) {
  setenv("KZV_DLSS_QUALITY", "auto", 1);
  const Pic p = pattern(16, 16);
  const VkImage pic = upload(p);
  const int crop[4] = {0, 0, 16, 16};
  record(pic, 16, 16, crop, 24, 24);  // 1.5: quality
  record(pic, 16, 16, crop, 32, 32);  // 2.0: performance
  record(pic, 16, 16, crop, 48, 48);  // 3.0: ultra
  // Unset before the first ASSERT, which could return and leave the variable behind for later
  // tests.
  unsetenv("KZV_DLSS_QUALITY");
  ASSERT_EQ(fake->dlss_options.size(), 3u);
  EXPECT_EQ(fake->dlss_options[0].mode, SL_DLSS_MAX_QUALITY);
  EXPECT_EQ(fake->dlss_options[1].mode, SL_DLSS_MAX_PERFORMANCE);
  EXPECT_EQ(fake->dlss_options[2].mode, SL_DLSS_ULTRA_PERFORMANCE);
  // The first frame resets its history; the next, one id above, does not.
  ASSERT_EQ(fake->constants.size(), 3u);
  EXPECT_TRUE(fake->constants[0].reset);
}

// The HUD-less and UI outputs of one pixel by the compose's steps, without a bias mask: S the
// scene, x the HUD-less scene's linear value (the same in every tap).
void ref_fg(const float S[3], const float x[3], float R[3], float U[4]) {
  float H[3], d = 0;
  for (int i = 0; i < 3; i++) {
    // The linear scene is compressed by x / (x + 1) before encoding, so a linear 1.0 becomes 0.5
    // and is stored as about 0.735. This is why H differs from S even where both images hold the
    // same byte.
    H[i] = std::min(std::max(srgb_enc(x[i] / (x[i] + 1)), 0.0f), 1.0f);
    d = std::max(d, std::fabs(S[i] - H[i]));
  }
  auto smooth = [](float e0, float e1, float v) {
    const float t = std::min(std::max((v - e0) / (e1 - e0), 0.0f), 1.0f);
    return t * t * (3 - 2 * t);
  };
  // How surely the pixel belongs to the HUD, from the largest channel difference. A difference of
  // 0.03 gives t = 1/3 and a = 0.26; above 0.04 it is taken as certain.
  const float a = d > 0.04f ? 1.0f : smooth(0.015f, 0.06f, d);
  for (int i = 0; i < 3; i++) R[i] = S[i] + (H[i] - S[i]) * a;
  U[0] = U[1] = U[2] = U[3] = 0;
  // Practically no difference: the UI output stays fully transparent and R keeps the value just
  // computed.
  if (a <= 0.02f) return;
  float al = a;
  for (int i = 0; i < 3; i++)
    al = std::max(al, S[i] < H[i] ? (H[i] - S[i]) / std::max(H[i], 0.0001f) : (S[i] - H[i]) / std::max(1 - H[i], 0.0001f));
  al = std::min(std::max(al, 0.0f), 1.0f);
  if (a >= 0.95f) al = std::max(al, 0.92f);
  if (al <= 0.002f) return;
  for (int i = 0; i < 3; i++) {
    R[i] = S[i] + (H[i] - S[i]) * al;
    // The UI colour is premultiplied: it is what must be added to R * (1 - al) to get the scene
    // back, and it may not exceed its own alpha. At al = 1, R is the HUD-less value and U the
    // scene itself.
    U[i] = std::min(std::max(S[i] - R[i] * (1 - al), 0.0f), al);
  }
  U[3] = al;
}

struct FgCase {
  u8 scene, hudless;  // uniform picture and HUD-less scene values
};
class DlssFg : public DlssRecord, public ::testing::WithParamInterface<FgCase> {};
// Frame generation on: the HUD-less and UI outputs are written, tagged, and match the compose's
// steps computed on the CPU.
TEST_P(DlssFg, OutputsTaggedAndWithinOneStep) {
  // The setting counts shown frames: 2 means one generated frame for each rendered one.
  setenv("KZV_DLSSG", "2", 1);
  ASSERT_EQ(vk_dlssg_frames(), 1u);
  // Uniform images make each filter tap return the same value, so a single reference pixel stands
  // for the whole output.
  Pic p{32, 32, std::vector<u8>(4 * 32 * 32, GetParam().scene)};
  Pic h{32, 32, std::vector<u8>(4 * 32 * 32, GetParam().hudless)};
  const VkImage pic = upload(p, VK_FORMAT_R8G8B8A8_UNORM);
  // An sRGB format makes the sampler deliver linear values, which is why the reference decodes
  // this input before use.
  const VkImage scene = upload(h, VK_FORMAT_R8G8B8A8_SRGB);
  VkImageViewCreateInfo vi{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
  vi.image = scene;
  vi.viewType = VK_IMAGE_VIEW_TYPE_2D;
  vi.format = VK_FORMAT_R8G8B8A8_SRGB;
  vi.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  ASSERT_EQ(vkCreateImageView(c->device, &vi, nullptr, &g_hudless_view), VK_SUCCESS);
  const int crop[4] = {0, 0, 32, 32};
  const VkImage out = record(pic, 32, 32, crop, 48, 48);
  ASSERT_NE(out, VK_NULL_HANDLE);
  ASSERT_EQ(D.fg_tagged, 1);
  ASSERT_FALSE(fake->tag_calls.empty());
  // The last tag call of the record is the one that carries the frame generation outputs, the
  // HUD-less picture before the UI.
  const auto &t = fake->tag_calls.back();
  ASSERT_EQ(t.size(), 2u);
  EXPECT_EQ(t[0].type, SL_BUF_HUDLESS);
  EXPECT_EQ(t[1].type, SL_BUF_UI);
  // record() used slot 0 by default, so the outputs to read are those of index 0.
  const Pic hud = read(g_dg.hudless[0].image, 48, 48);
  const Pic ui = read(g_dg.ui[0].image, 48, 48);
  float S[3], x[3], R[3], U[4];
  for (int i = 0; i < 3; i++) {
    S[i] = srgb_enc(srgb_dec(GetParam().scene / 255.0f));
    x[i] = srgb_dec(GetParam().hudless / 255.0f);
  }
  ref_fg(S, x, R, U);
  int worst = 0;
  for (u32 px = 0; px < 48 * 48; px++)
    for (int ch = 0; ch < 4; ch++) {
      // The HUD-less output is opaque; the UI output's alpha is compared with the computed one.
      const int want_h = ch == 3 ? 255 : (int)std::lround(R[ch] * 255);
      worst = std::max(worst, std::abs(want_h - (int)hud.px[4 * px + ch]));
      worst = std::max(worst, std::abs((int)std::lround(U[ch] * 255) - (int)ui.px[4 * px + ch]));
    }
  EXPECT_LE(worst, 1);
  vkDestroyImageView(c->device, g_hudless_view, nullptr);
  // Cleared so that TearDown does not destroy the view a second time.
  g_hudless_view = VK_NULL_HANDLE;
}
// Equal bytes of 128 still count as HUD: H is about 0.458 against S = 0.502, a difference of
// 0.044. 30 against 31 gives about 0.003 and takes the path without UI. The other two pairs are a
// brighter HUD over a dark scene and the full range from 0 to 1.
INSTANTIATE_TEST_SUITE_P(All, DlssFg,
                         ::testing::Values(FgCase{128, 128}, FgCase{200, 40}, FgCase{30, 31}, FgCase{255, 0}));

TEST_F(DlssRecord, WithoutHudlessSceneGenerationIsSkipped) {
  setenv("KZV_DLSSG", "2", 1);
  const Pic p = pattern(16, 16);
  const VkImage pic = upload(p);
  const int crop[4] = {0, 0, 16, 16};
  testing::internal::CaptureStderr();
  // Only the generation is dropped: SetUp left the HUD-less view empty, and the upscaled picture
  // still has to come out.
  ASSERT_NE(record(pic, 16, 16, crop, 32, 32), VK_NULL_HANDLE);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(count_of(log, "dlss: frame generation skipped (ortho=0 hudless_src=0, 1 skips so far)"), 1) << log;
  EXPECT_EQ(D.fg_tagged, 0);
  // The frame's tags were cleared: five tags without resources.
  EXPECT_EQ(fake->tag_calls.back().size(), 5u);
}

// The DLSS-first path and the present record the same slot number; each keeps its own view of the
// picture, so a record of one path leaves the other's view (read by work still to run) alive.
TEST_F(DlssRecord, EachPathKeepsItsOwnPictureView) {
  const Pic p = pattern(16, 16);
  const VkImage pic = upload(p);
  const int crop[4] = {0, 0, 16, 16};
  // Both command buffers stay open until the end of the test, so the first still needs its view
  // when the second record is made.
  Once first(c), present(c);
  int rect[4] = {0, 0, 32, 32};
  ASSERT_NE(vk_dlss_record(first.cb, 3 + GFX_DLSS_FIRST_SLOT, pic, VK_FORMAT_R8G8B8A8_UNORM, crop, 16, 16, 32, 32, rect),
            VK_NULL_HANDLE);
  const VkImageView first_view = g_dg.src_view[3 + GFX_DLSS_FIRST_SLOT];
  ASSERT_NE(vk_dlss_record(present.cb, 3, pic, VK_FORMAT_R8G8B8A8_UNORM, crop, 16, 16, 32, 32, rect), VK_NULL_HANDLE);
  EXPECT_EQ(g_dg.src_view[3 + GFX_DLSS_FIRST_SLOT], first_view);
  EXPECT_NE(g_dg.src_view[3], first_view);
  // Both command buffers still run: validation would report a destroyed view.
  first.run();
  present.run();
}

// The product's link to the motion-vector code: a frame whose camera and picture before the HUD
// were taken hands DLSS that frame's motion vectors, depth and picture, and the jitter follows the
// upscaler.
TEST_F(DlssRecord, TheMotionVectorCodeFeedsTheEvaluation) {
  // Puts back the link that SetUp replaced with stubs, so the records below ask the real
  // motion-vector code.
  dlss_mv_link = saved_link;
  mv_test_reset();
  // The seams replace what would need a running game: any address other than 0 resolves, no memory
  // snapshot is available, and waiting for the present does nothing.
  mv_seams.resolves = [](u64 a, u64) { return a ? 1 : 0; };
  mv_seams.snap_bytes = [](u64, u64) -> void * { return nullptr; };
  mv_seams.present_idle = [] {};
  vk_mv_armed.store(1);
  const u32 W = 16, H = 16;
  // The scene depth, kept in the general layout as the game's targets are.
  VkImageCreateInfo ii{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
  ii.imageType = VK_IMAGE_TYPE_2D;
  ii.format = VK_FORMAT_D32_SFLOAT;
  ii.extent = {W, H, 1};
  ii.mipLevels = ii.arrayLayers = 1;
  ii.samples = VK_SAMPLE_COUNT_1_BIT;
  ii.usage = VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT;
  VmaAllocationCreateInfo ai{};
  ai.usage = VMA_MEMORY_USAGE_AUTO_PREFER_DEVICE;
  VkImage depth = VK_NULL_HANDLE;
  VmaAllocation depth_a = nullptr;
  ASSERT_EQ(vmaCreateImage(c->vma, &ii, &ai, &depth, &depth_a, nullptr), VK_SUCCESS);
  pics.emplace_back(depth, depth_a);
  {
    Once o(c);
    // The old layout stays at its zero value, undefined, as the fresh image has no contents to
    // keep. The queue families must be set to ignored, because 0 would name a real family.
    VkImageMemoryBarrier b{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
    b.dstAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
    b.newLayout = VK_IMAGE_LAYOUT_GENERAL;
    b.srcQueueFamilyIndex = b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    b.image = depth;
    b.subresourceRange = {VK_IMAGE_ASPECT_DEPTH_BIT, 0, 1, 0, 1};
    vkCmdPipelineBarrier(o.cb, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0, nullptr, 0,
                         nullptr, 1, &b);
    const VkClearDepthStencilValue half{0.5f, 0};
    vkCmdClearDepthStencilImage(o.cb, depth, VK_IMAGE_LAYOUT_GENERAL, &half, 1, &b.subresourceRange);
    o.run();
  }
  const Pic p = pattern(W, H);
  const VkImage pic = upload(p);
  const int crop[4] = {0, 0, (int)W, (int)H};
  CamBlock cam = CamBlock::basic((float)W, (float)H);
  cam.at(112 + 32 + 12) = -0.2f;  // a perspective projection DLSS can invert
  VkImage mv_seen[2] = {};
  // Each round keeps the order the code depends on: a draw supplies camera and depth, the picture
  // is copied, vk_mv_frame closes the frame, and only then does the record ask for its inputs. Two
  // rounds are needed because the first has no predecessor and must reset the history, while the
  // second must not.
  for (u64 f = 1; f <= 2; f++) {
    VkMvView v = draw_view(&cam, f, W, H, depth);
    vk_mv_draw(&v);
    {
      Once o(c);
      VkMvView pv{};
      pv.cb = o.cb;
      const VkMvTarget t{pic, VK_FORMAT_R8G8B8A8_UNORM, W, H, 0, 0, 0};
      ASSERT_GT(mv_ring_copy(&pv, &t, VK_IMAGE_LAYOUT_GENERAL, f, 0), 0);
      // Run before the frame is closed, so the copied picture is complete when the record reads
      // it.
      o.run();
    }
    vk_mv_frame(f);
    ASSERT_NE(record(pic, W, H, crop, 32, 32), VK_NULL_HANDLE) << "frame " << f;
    ASSERT_FALSE(fake->constants.empty());
    EXPECT_EQ(fake->constants.back().reset, f == 1) << "frame " << f;
    // Tag calls accumulate over both frames, so the search keeps the last one whose second tag is
    // the motion vectors. tag_res runs parallel to tag_calls and holds the resources of the same
    // call.
    const std::vector<SlResource> *eval = nullptr;
    for (size_t i = 0; i < fake->tag_calls.size(); i++)
      if (fake->tag_calls[i].size() > 1 && fake->tag_calls[i][1].type == SL_BUF_MVEC) eval = &fake->tag_res[i];
    ASSERT_NE(eval, nullptr);
    // The depth handed over is the drawn image itself, not a copy of it.
    EXPECT_EQ((*eval)[0].native, depth);
    mv_seen[f - 1] = (*eval)[1].native;
    EXPECT_NE(mv_seen[f - 1], VK_NULL_HANDLE);
  }
  EXPECT_EQ(mv_seen[0], mv_seen[1]);  // one motion-vector image, kept while the size holds
  EXPECT_EQ(mv_jitter_on.load(), 1);  // "dlss" writes the jitter into the camera
  // The GPU must be finished before the reset, as the motion-vector code's resources may still be
  // in use by the last record.
  vkDeviceWaitIdle(c->device);
  mv_test_reset();
}

}  // namespace
