// The colour pass on the software driver, offscreen: its output read back and compared with a
// model of the adjustment; neutral values record nothing; the crop's corner and size.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/base/cfg.h"
#include "gfx/present/color/vk_color.h"
#include "gfx/present/color/vk_color_int.h"
#include "gfx/vk/device/vk_device.h"
#include "gfx/vk/device/vk_hooks.h"
#include "gfx/vk/sync/vk_sync.h"
#include "tests/present/rig/offscreen_rig.h"

namespace {

constexpr u32 W = 16, H = 8;
// The order must match the values in set(), which pairs key k with value k: brightness, contrast,
// saturation, gamma.
const char *const kKeys[] = {"KZV_COLOR_BRIGHTNESS", "KZV_COLOR_CONTRAST", "KZV_COLOR_SATURATION",
                             "KZV_COLOR_GAMMA"};

struct Adj {
  double b, c, s, g;  // as the settings give them: -30..30, 70..150, 50..200, 0.8..1.2
};

// The adjustment of one texel, as the user's settings describe it.
void model(const Adj &a, const double in[3], double out[3]) {
  double c[3];
  // Contrast pivots on 0.5 and nothing is clamped yet: an input of 1.0 at contrast 140 becomes 0.5
  // * 1.4 + 0.5 = 1.2 and goes on into the saturation step at that value.
  for (int k = 0; k < 3; k++) c[k] = (in[k] + a.b / 100 - 0.5) * (a.c / 100) + 0.5;
  // The Rec. 709 weights add up to 1, so a grey texel equals its own luma and saturation leaves it
  // alone.
  const double luma = 0.2126 * c[0] + 0.7152 * c[1] + 0.0722 * c[2];
  for (int k = 0; k < 3; k++) {
    double v = luma + (c[k] - luma) * (a.s / 100);
    // The floor at 0 has to come before the power, because pow of a negative base with a
    // fractional exponent is NaN. The upper limit waits until after the gamma.
    v = std::pow(std::fmax(v, 0), a.g);
    out[k] = std::fmin(std::fmax(v, 0), 1);
  }
}

struct Idle {
  int waits = 0, locked = 0;
};
Idle g_idle;
// Stands in for the device's idle hook. It notes whether the queue lock has an owner at that
// moment, then still performs the real wait, since the caller goes on as if the device were idle.
void counting_idle(VkDevice d) {
  g_idle.waits++;
  if (g_ql.owner.load() != 0) g_idle.locked++;
  vkDeviceWaitIdle(d);
}

class ColorPassTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char *k : kKeys) unsetenv(k);
    cfg_reset(kKeys, 4);
    ASSERT_TRUE(rig.up());
    saved_idle = vk_hooks.wait_device_idle;
    vk_hooks.wait_device_idle = counting_idle;
    // The counters are global, because the hook is a plain function pointer, so they must be
    // cleared for each test.
    g_idle = Idle{};
    src_bytes.resize(W * H * 4);
    // A linear congruential generator with a fixed seed gives the same texels in each run. Bits 16
    // to 23 are taken because the lowest bits of such a generator repeat after very few steps.
    u32 x = 12345;
    for (u8 &b : src_bytes) {
      x = x * 1103515245 + 12345;
      b = (u8)(x >> 16);
    }
    src = rig.image(VK_FORMAT_R8G8B8A8_UNORM, W, H, VK_IMAGE_USAGE_SAMPLED_BIT, src_bytes.data(), 4);
  }
  // The pass is released while the device is still up, and the hook is put back before the rig
  // goes down.
  void TearDown() override {
    vk_color_release();
    vk_hooks.wait_device_idle = saved_idle;
    cfg_reset(kKeys, 4);
    EXPECT_EQ(rig.down(), 0) << "validation errors";
  }
  void set(const Adj &a) {
    const double v[4] = {a.b, a.c, a.s, a.g};
    for (int k = 0; k < 4; k++) cfg_set(kKeys[k], std::to_string(v[k]).c_str());
  }
  // Runs the pass over crop; the output (null when none) and its texels.
  VkImage run(const int crop[4], std::vector<u8> *out) {
    VkCommandBuffer cb = rig.begin();
    VkImage img = vk_color_record(cb, 3, src.image, src.format, crop);
    rig.submit(cb);
    // The output holds four half floats per texel, hence 8 bytes, and is exactly as large as the
    // crop. Without an image, out stays as it was.
    if (img) *out = rig.read(img, VK_IMAGE_LAYOUT_GENERAL, (u32)crop[2], (u32)crop[3], 8);
    return img;
  }
  // Largest difference between the output and the model over crop.
  double worst(const Adj &a, const int crop[4], const std::vector<u8> &out) {
    double most = 0;
    for (int y = 0; y < crop[3]; y++)
      for (int x = 0; x < crop[2]; x++) {
        // The source is indexed by its full width W, the output below by the crop's width. For a
        // crop at (3, 2) the first source byte is (2 * 16 + 3) * 4 = 140.
        const u8 *s = &src_bytes[((crop[1] + y) * W + crop[0] + x) * 4];
        const double in[3] = {s[0] / 255.0, s[1] / 255.0, s[2] / 255.0};
        double want[3];
        model(a, in, want);
        const u16 *o = reinterpret_cast<const u16 *>(&out[(y * crop[2] + x) * 8]);
        for (int k = 0; k < 3; k++) most = std::fmax(most, std::fabs(half_to_float(o[k]) - want[k]));
        // The source alpha is random, yet the output has to be opaque.
        EXPECT_EQ(half_to_float(o[3]), 1.0f);
      }
    return most;
  }
  OffscreenRig rig;
  RigImage src;
  std::vector<u8> src_bytes;
  void (*saved_idle)(VkDevice) = nullptr;
};

TEST_F(ColorPassTest, NeutralValuesRecordNothing) {
  const u32 made = vk_color_state()->images_made;
  const int crop[4] = {0, 0, (int)W, (int)H};
  std::vector<u8> out;
  EXPECT_EQ(run(crop, &out), VK_NULL_HANDLE);
  set({0, 100, 100, 1});  // the defaults written out
  EXPECT_EQ(run(crop, &out), VK_NULL_HANDLE);
  EXPECT_EQ(vk_color_state()->tried, 0);
  EXPECT_EQ(vk_color_state()->images_made, made);
}

struct AdjCase {
  const char *name;
  Adj a;
};
const AdjCase kAdj[] = {
    {"Brightness", {10, 100, 100, 1}},     {"Darker", {-30, 100, 100, 1}},
    {"Contrast", {0, 140, 100, 1}},        {"LowContrast", {0, 70, 100, 1}},
    {"Saturation", {0, 100, 180, 1}},      {"Desaturation", {0, 100, 50, 1}},
    {"GammaUp", {0, 100, 100, 1.2}},       {"GammaDown", {0, 100, 100, 0.8}},
    {"AllTogether", {-12, 125, 140, 0.9}},
};

TEST_F(ColorPassTest, AdjustmentsAgainstTheModel) {
  const int crop[4] = {0, 0, (int)W, (int)H};
  for (const AdjCase &k : kAdj) {
    set(k.a);
    std::vector<u8> out;
    ASSERT_NE(run(crop, &out), VK_NULL_HANDLE) << k.name;
    // 1/1024 is about a quarter of an 8-bit step, and two steps of a half float between 0.5 and 1.
    EXPECT_LE(worst(k.a, crop, out), 1.0 / 1024) << k.name;
  }
  EXPECT_EQ(g_idle.waits, 0);  // one size: one output image
}

TEST_F(ColorPassTest, CropCornerAndSizeChange) {
  const Adj a{5, 120, 130, 1.1};
  set(a);
  const u32 made = vk_color_state()->images_made;
  // The repeated first crop must reuse its image; the third changes corner and size together.
  // Images made: one for 9x5 and one for 14x4, hence the 2 below.
  const int crops[3][4] = {{3, 2, 9, 5}, {3, 2, 9, 5}, {1, 3, 14, 4}};
  for (int i = 0; i < 3; i++) {
    std::vector<u8> out;
    ASSERT_NE(run(crops[i], &out), VK_NULL_HANDLE) << i;
    EXPECT_LE(worst(a, crops[i], out), 1.0 / 1024) << i;
  }
  // The size changed once: one more image, after one idle wait under the queue lock.
  EXPECT_EQ(vk_color_state()->images_made, made + 2);
  EXPECT_EQ(g_idle.waits, 1);
  EXPECT_EQ(g_idle.locked, 1);
  EXPECT_EQ(vk_color_state()->w, 14);
  EXPECT_EQ(vk_color_state()->h, 4);
}

}  // namespace
