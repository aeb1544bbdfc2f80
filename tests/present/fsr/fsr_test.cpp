// FSR 1 in the present, offscreen: a game picture and a destination of the test's own on the
// software driver with validation; each case reads the destination back.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "gfx/present/fsr/vk_fsr.h"
#include "gfx/present/fsr/vk_fsr_int.h"
#include "gfx/present/gfx_present_hooks.h"
#include "gfx/vk/device/vk_device.h"
#include "gfx/vk/device/vk_hooks.h"
#include "gfx/vk/sync/vk_sync.h"
#include "tests/present/fsr/fsr_world.h"

namespace {

// Device-idle waits, and those made while the queue lock was held (no other thread could take it).
int g_idle_waits, g_idle_waits_locked;
// The hook found at set-up. counting_idle passes each call on to it, so the real wait still
// happens and the tests merely observe it.
void (*g_idle_prev)(VkDevice);
// Stands in for the device-idle hook. The try-lock runs on a second thread because the question is
// whether others are shut out, and an answer from the calling thread would depend on what it holds
// itself.
void counting_idle(VkDevice d) {
  ++g_idle_waits;
  bool held = false;
  std::thread other([&] {
    if (plat_rmutex_trylock(&g_ql))
      plat_rmutex_unlock(&g_ql);
    else
      held = true;
  });
  // The join comes before held is read: it orders the other thread's write before the read and
  // keeps the captured local alive until that thread is done.
  other.join();
  g_idle_waits_locked += held;
  g_idle_prev(d);
}

// One colour for the whole picture, as tightly packed RGBA bytes. The cast to size_t comes first,
// so the product is not computed in int.
std::vector<u8> flat(int w, int h, u8 r, u8 g, u8 b, u8 a) {
  std::vector<u8> p((size_t)w * h * 4);
  for (size_t i = 0; i < p.size(); i += 4) {
    p[i] = r;
    p[i + 1] = g;
    p[i + 2] = b;
    p[i + 3] = a;
  }
  return p;
}

// Grey level per column.
std::vector<u8> columns(int w, int h, u8 (*level)(int x, int w)) {
  std::vector<u8> p((size_t)w * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // Rows follow each other without padding: in a picture 64 wide, x = 3, y = 2 starts at byte
      // (2 * 64 + 3) * 4 = 524.
      u8 *q = &p[((size_t)y * w + x) * 4];
      q[0] = q[1] = q[2] = level(x, w);
      q[3] = 255;
    }
  return p;
}

// Something for the sharpening to act on: smooth bands with fine detail.
std::vector<u8> texture(int w, int h) {
  std::vector<u8> p((size_t)w * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      u8 *q = &p[((size_t)y * w + x) * 4];
      // The terms stay inside a byte, so the casts do not wrap: red lies in 28..228 and green in
      // 20..219. Blue alternates between 60 and 200 in cells 3 pixels wide and 2 tall.
      q[0] = (u8)(128 + 100 * std::sin(x * 0.7) * std::cos(y * 0.45));
      q[1] = (u8)((x * 13 + y * 7) % 200 + 20);
      q[2] = (u8)(((x / 3 + y / 2) & 1) ? 200 : 60);
      q[3] = 255;
    }
  return p;
}

// Each test gets a device, an FsrWorld and the counting hook of its own. The idle and seam
// counters run on for the whole process, so tests compare differences, not totals.
class Fsr : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("KZV_VK_VALIDATION", "1", 1);
    unsetenv("KZV_UPSCALER");
    unsetenv("KZV_SHARPNESS");
    // Taken before vk_init, so validation errors raised while the device is set up count against
    // the test as well.
    errors_before = vk_validation_errors_total();
    ASSERT_EQ(vk_init(), 1);
    // After vk_init, because the constructor takes the device and queue family from the context.
    w = new FsrWorld();
    g_idle_prev = vk_hooks.wait_device_idle;
    vk_hooks.wait_device_idle = counting_idle;
  }
  // The order matters: the world waits for the queue and frees its images, then FSR lets go of its
  // own objects, and the device goes last. The error total is read after the shutdown, so errors
  // raised by the teardown itself fail the test too.
  void TearDown() override {
    vk_hooks.wait_device_idle = g_idle_prev;
    delete w;
    vk_fsr_release();
    vk_shutdown();
    unsetenv("KZV_VK_VALIDATION");
    unsetenv("KZV_UPSCALER");
    unsetenv("KZV_SHARPNESS");
    EXPECT_EQ(vk_validation_errors_total() - errors_before, 0);
  }
  // FSR from the crop of src to (0, 0, dw, dh) of dst; the result of vk_fsr_record in *rc.
  std::vector<u8> fsr(const FsrImage &src, const int crop[4], const FsrImage &dst, int dw, int dh, int *rc,
                      VkFormat fmt = VK_FORMAT_R8G8B8A8_UNORM) {
    // run waits for the GPU before it returns, and the body is called while recording, so *rc is
    // set by the time the pixels come back. If dw x dh is smaller than dst, the rest should keep
    // run's marker value.
    return w->run(dst, [&](VkCommandBuffer cb) {
      *rc = vk_fsr_record(cb, 0, src.img, fmt, src.w, src.h, crop, dst.img, 0, 0, dw, dh);
    });
  }
  // For cases where FSR has to accept and fill the whole destination. The result starts at -1,
  // which is neither answer, so a call that was not made cannot pass.
  std::vector<u8> fsr_ok(const FsrImage &src, const int crop[4], const FsrImage &dst) {
    int rc = -1;
    std::vector<u8> out = fsr(src, crop, dst, dst.w, dst.h, &rc);
    EXPECT_EQ(rc, 1);
    return out;
  }
  // The yardstick for StepEdgeIsSharperThanALinearBlit: the same crop and destination through the
  // driver's linear filter.
  std::vector<u8> linear(const FsrImage &src, const int crop[4], const FsrImage &dst) {
    return w->run(dst, [&](VkCommandBuffer cb) { FsrWorld::blit(cb, src, crop, dst, dst.w, dst.h); });
  }
  i64 errors_before = 0;
  FsrWorld *w = nullptr;
};

// How far the middle row (red channel) of an upscaled step from lo to hi is from a perfect step:
// the sum over its pixels of the distance to the nearer of the two levels.
int blur(const std::vector<u8> &px, int width, int height, int lo, int hi) {
  // With levels 30 and 220, a pixel at 40 adds 10 and one at 125 adds the most a value between
  // them can, 95. A perfect step gives 0, and overshoot past either level counts as well.
  const u8 *row = &px[(size_t)(height / 2) * width * 4];
  int sum = 0;
  for (int x = 0; x < width; ++x) sum += std::min(std::abs(row[x * 4] - lo), std::abs(row[x * 4] - hi));
  return sum;
}

double mean_red(const std::vector<u8> &px) {
  double s = 0;
  for (size_t i = 0; i < px.size(); i += 4) s += px[i];
  return s / (double)(px.size() / 4);
}

// One side larger than the crop is enough, even if the other shrinks: from 32x18, 40x12 is
// accepted, while 32x18 and 16x9 are refused. The destination is 64x36 in each case, and the
// accepted rectangles are narrower than 64, so there is a pixel to their right to check.
TEST_F(Fsr, EntryChecksRefuseBeforeTheFirstCommand) {
  struct Case {
    const char *what;
    const char *upscaler;  // null: the default
    int crop[4];
    int dw, dh;
    VkFormat fmt;
    int rc;
    int dlss_active;  // DLSS runs (then "dlss" is its upscaler, not FSR's)
  } cases[] = {
      {"bilinear upscaler", "bilinear", {0, 0, 32, 18}, 64, 36, VK_FORMAT_R8G8B8A8_UNORM, 0},
      {"dlss upscaler while DLSS runs", "dlss", {0, 0, 32, 18}, 64, 36, VK_FORMAT_R8G8B8A8_UNORM, 0, 1},
      {"dlss upscaler without DLSS: FSR 1", "dlss", {0, 0, 32, 18}, 48, 30, VK_FORMAT_R8G8B8A8_UNORM, 1},
      {"upscaler compared whole", "fsr2", {0, 0, 32, 18}, 64, 36, VK_FORMAT_R8G8B8A8_UNORM, 0},
      {"output equal to the crop", nullptr, {0, 0, 32, 18}, 32, 18, VK_FORMAT_R8G8B8A8_UNORM, 0},
      {"output smaller", nullptr, {0, 0, 32, 18}, 16, 9, VK_FORMAT_R8G8B8A8_UNORM, 0},
      {"format undefined", nullptr, {0, 0, 32, 18}, 64, 36, VK_FORMAT_UNDEFINED, 0},
      {"wider only", nullptr, {0, 0, 32, 18}, 48, 18, VK_FORMAT_R8G8B8A8_UNORM, 1},
      {"taller only", nullptr, {0, 0, 32, 18}, 32, 30, VK_FORMAT_R8G8B8A8_UNORM, 1},
      {"wider, less tall", nullptr, {0, 0, 32, 18}, 40, 12, VK_FORMAT_R8G8B8A8_UNORM, 1},
  };
  FsrImage src = w->picture(32, 18, flat(32, 18, 90, 90, 90, 255));
  // Kept so the hook can be put back after the loop; it is process-wide and would otherwise carry
  // the last case's answer into later tests.
  int (*const dlss_active)(void) = gfx_present_hooks.dlss_active;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    if (c.upscaler)
      setenv("KZV_UPSCALER", c.upscaler, 1);
    else
      unsetenv("KZV_UPSCALER");
    // The unary plus turns each captureless lambda into a plain function pointer, which gives both
    // arms the hook's own type.
    gfx_present_hooks.dlss_active = c.dlss_active ? +[]() { return 1; } : +[]() { return 0; };
    FsrImage dst = w->target(64, 36);
    const u64 before = fsr_seams.commands;
    int rc = -1;
    std::vector<u8> out = fsr(src, c.crop, dst, c.dw, c.dh, &rc, c.fmt);
    EXPECT_EQ(rc, c.rc);
    // A refusal must leave the frame to another scaler, so neither a command nor a pixel may come
    // from it. The 7 is run's default marker, present in all four channels.
    if (c.rc == 0) {
      EXPECT_EQ(fsr_seams.commands, before) << "a refusal recorded commands";
      for (u8 b : out) ASSERT_EQ(b, 7) << "the destination was written";
    } else {
      EXPECT_GT(fsr_seams.commands, before);
      // First and last pixel of the rectangle, then the one just right of the last. For 48x30
      // these are row 29, columns 47 and 48: 47 must be picture, 48 still marker.
      EXPECT_EQ(out[0], 90);
      EXPECT_EQ(out[((size_t)(c.dh - 1) * 64 + c.dw - 1) * 4], 90);
      EXPECT_EQ(out[((size_t)(c.dh - 1) * 64 + c.dw) * 4], 7) << "written outside the rectangle";
    }
    w->destroy(dst);
  }
  gfx_present_hooks.dlss_active = dlss_active;
}

// Scaling and sharpening a single colour must give that colour back. The last case adds a crop
// that starts away from the origin and ratios that are not whole: 30x20 to 100x61.
TEST_F(Fsr, FlatAreasStayFlat) {
  struct Case {
    const char *sharpness;
    int sw, sh, crop[4], dw, dh;
  } cases[] = {
      {"0", 48, 27, {0, 0, 48, 27}, 128, 72},
      {"80", 48, 27, {0, 0, 48, 27}, 128, 72},
      {"100", 40, 30, {4, 6, 30, 20}, 100, 61},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.sharpness);
    setenv("KZV_SHARPNESS", c.sharpness, 1);
    FsrImage src = w->picture(c.sw, c.sh, flat(c.sw, c.sh, 40, 120, 201, 255));
    FsrImage dst = w->target(c.dw, c.dh);
    std::vector<u8> out = fsr_ok(src, c.crop, dst);
    const u8 want[4] = {40, 120, 201, 255};
    // The bytes are interleaved, so i % 4 picks the channel. One level of difference is allowed
    // for rounding on the way through the intermediate images.
    for (size_t i = 0; i < out.size(); ++i) ASSERT_LE(std::abs(out[i] - want[i % 4]), 1) << "byte " << i;
  }
}

TEST_F(Fsr, OutsideTheCropDoesNotBleedIn) {
  // A white frame around a grey rectangle: only the rectangle is the picture.
  std::vector<u8> p = flat(40, 30, 255, 255, 255, 255);
  // The grey part is 30x20 at (5, 5), exactly the crop below. memset writes three bytes per pixel,
  // so alpha stays 255.
  for (int y = 5; y < 25; ++y)
    for (int x = 5; x < 35; ++x) memset(&p[((size_t)y * 40 + x) * 4], 60, 3);
  FsrImage src = w->picture(40, 30, p);
  FsrImage dst = w->target(75, 50);
  const int crop[4] = {5, 5, 30, 20};
  std::vector<u8> out = fsr_ok(src, crop, dst);
  // White is 195 levels above the grey, so a filter tap that reaches past the crop would lift the
  // border pixels well beyond the tolerance of 1.
  for (size_t i = 0; i < out.size(); i += 4) ASSERT_LE(std::abs(out[i] - 60), 1) << "pixel " << i / 4;
}

TEST_F(Fsr, GradientKeepsItsMean) {
  // Levels 0, 4, ... 252 over 64 columns: their mean is 252 / 2 = 126, the value expected after
  // scaling.
  FsrImage src = w->picture(64, 16, columns(64, 16, [](int x, int) { return (u8)(x * 4); }));
  const int crop[4] = {0, 0, 64, 16};
  for (const char *s : {"0", "80"}) {
    SCOPED_TRACE(s);
    setenv("KZV_SHARPNESS", s, 1);
    FsrImage dst = w->target(150, 38);
    std::vector<u8> out = fsr_ok(src, crop, dst);
    EXPECT_NEAR(mean_red(out), 126.0, 1.0);
    // Still a ramp: never decreasing from left to right.
    const u8 *row = &out[(size_t)19 * 150 * 4];
    for (int x = 1; x < 150; ++x) ASSERT_GE(row[x * 4], row[(x - 1) * 4]) << "column " << x;
  }
}

TEST_F(Fsr, StepEdgeIsSharperThanALinearBlit) {
  // The edge lies between columns 15 and 16, in the middle of the picture, and the rows are alike,
  // so the one row that blur reads stands for them.
  FsrImage src = w->picture(32, 16, columns(32, 16, [](int x, int) { return (u8)(x < 16 ? 30 : 220); }));
  const int crop[4] = {0, 0, 32, 16};
  struct Size {
    int dw, dh;
  } sizes[] = {{64, 32}, {80, 40}, {48, 24}};
  for (const char *s : {"0", "80"}) {
    setenv("KZV_SHARPNESS", s, 1);
    for (const Size &z : sizes) {
      SCOPED_TRACE(std::string(s) + " " + std::to_string(z.dw));
      FsrImage dst = w->target(z.dw, z.dh);
      const int ours = blur(fsr_ok(src, crop, dst), z.dw, z.dh, 30, 220);
      const int blit = blur(linear(src, crop, dst), z.dw, z.dh, 30, 220);
      // FSR's blur must be below three quarters of the blit's, written in whole numbers. At 2x the
      // blit mixes two columns to about 77 and 172, a blur near 95, so FSR may reach about 71.
      EXPECT_LT(ours * 4, blit * 3) << "FSR " << ours << ", linear blit " << blit;
      w->destroy(dst);
    }
  }
}

TEST_F(Fsr, SharpnessSettings) {
  FsrImage src = w->picture(40, 24, texture(40, 24));
  const int crop[4] = {0, 0, 40, 24};
  FsrImage dst = w->target(96, 60);
  // Runs one sharpness value over the same source and destination. The number of recorded commands
  // shows which passes ran, which equal pixels alone would not prove.
  auto at = [&](const char *s, u64 *cmds) {
    setenv("KZV_SHARPNESS", s, 1);
    const u64 before = fsr_seams.commands;
    std::vector<u8> out = fsr_ok(src, crop, dst);
    *cmds = fsr_seams.commands - before;
    return out;
  };
  u64 n0, n100, n150, nm5, n80;
  // Runs first, so the intermediate image read back below belongs to this unsharpened run.
  const std::vector<u8> s0 = at("0", &n0);
  // Without sharpening the blitted result is EASU's own image.
  const std::vector<float> easu = w->read_half(g_fsr.img[0], 96, 60);
  // The half-float image can hold values outside 0..1, which the 8-bit destination cannot, so they
  // are clamped before the comparison: 1.02 becomes 255 and 0.5 becomes 128.
  for (size_t i = 0; i < s0.size(); ++i)
    ASSERT_NEAR(s0[i], std::lround(std::fmin(std::fmax(easu[i], 0.0f), 1.0f) * 255.0f), 1) << "byte " << i;
  const std::vector<u8> s100 = at("100", &n100);
  const std::vector<u8> s150 = at("150", &n150);
  const std::vector<u8> sm5 = at("-5", &nm5);
  const std::vector<u8> s80 = at("80", &n80);
  EXPECT_NE(s100, s0) << "sharpening changed nothing";
  EXPECT_NE(s80, s100) << "the attenuation changed nothing";
  // Values out of range act as the nearest limit: 150 as 100 and -5 as 0. The command counts
  // further down confirm it, since -5 must also leave out the sharpening pass.
  EXPECT_EQ(s150, s100);
  EXPECT_EQ(sm5, s0);
  EXPECT_EQ(nm5, n0);
  EXPECT_GT(n100, n0) << "no RCAS pass recorded";
  EXPECT_EQ(n150, n100);
}

TEST_F(Fsr, AlphaBelowOneIsReadAsOpaque) {
  for (const char *s : {"0", "80"}) {
    SCOPED_TRACE(s);
    setenv("KZV_SHARPNESS", s, 1);
    FsrImage src = w->picture(20, 12, flat(20, 12, 200, 100, 50, 77));
    FsrImage dst = w->target(50, 30);
    const int crop[4] = {0, 0, 20, 12};
    std::vector<u8> out = fsr_ok(src, crop, dst);
    // Starts at 3 and steps by 4, so it visits alpha alone: the source's 77 must come out as 255,
    // with and without sharpening.
    for (size_t i = 3; i < out.size(); i += 4) ASSERT_EQ(out[i], 255) << "pixel " << i / 4;
  }
}

TEST_F(Fsr, ResizeRemakesBothImagesOnce) {
  FsrImage src = w->picture(32, 18, flat(32, 18, 10, 200, 30, 255));
  const int crop[4] = {0, 0, 32, 18};
  struct Step {
    // A new size costs two image creations and one idle wait, the same size again costs nothing.
    // The last step is narrower than the one before, so images that are merely large enough are
    // not kept.
    int dw, dh, makes, waits;
  } steps[] = {{64, 36, 2, 1}, {64, 36, 0, 0}, {80, 45, 2, 1}, {80, 45, 0, 0}, {48, 40, 2, 1}};
  for (const Step &s : steps) {
    SCOPED_TRACE(std::to_string(s.dw) + "x" + std::to_string(s.dh));
    FsrImage dst = w->target(s.dw, s.dh);
    const u64 makes = fsr_seams.image_makes;
    const int waits = g_idle_waits, locked = g_idle_waits_locked;
    std::vector<u8> out = fsr_ok(src, crop, dst);
    EXPECT_EQ(fsr_seams.image_makes - makes, (u64)s.makes);
    EXPECT_EQ(g_idle_waits - waits, s.waits);
    // The number of waits made under the lock must equal the number of waits, so a single one
    // without it fails the step.
    EXPECT_EQ(g_idle_waits_locked - locked, s.waits) << "waited for the device without the queue lock";
    EXPECT_EQ(g_fsr.w, s.dw);
    EXPECT_EQ(g_fsr.h, s.dh);
    const u8 want[4] = {10, 200, 30, 255};
    for (size_t i = 0; i < out.size(); ++i) ASSERT_LE(std::abs(out[i] - want[i % 4]), 1) << "byte " << i;
    w->destroy(dst);
  }
}

// Hides the command under both its extension name and its core name; other names go to the real
// lookup, so setup fails for this one reason.
PFN_vkVoidFunction no_push(VkDevice d, const char *name) {
  if (strcmp(name, "vkCmdPushDescriptorSetKHR") == 0 || strcmp(name, "vkCmdPushDescriptorSet") == 0) return nullptr;
  return vkGetDeviceProcAddr(d, name);
}

TEST_F(Fsr, WithoutPushDescriptorsItSaysSoOnceAndNeverRecords) {
  FsrImage src = w->picture(16, 16, flat(16, 16, 1, 2, 3, 255));
  FsrImage dst = w->target(40, 40);
  const int crop[4] = {0, 0, 16, 16};
  // Set before the first record call, because setup looks its functions up then. The release in
  // the previous TearDown means no earlier setup is left to reuse.
  fsr_seams.proc = no_push;
  const u64 before = fsr_seams.commands;
  testing::internal::CaptureStderr();
  // Three presents against one expected log line: a failed setup has to be remembered, not tried
  // and reported again at each present.
  int rc[3] = {-1, -1, -1};
  for (int &r : rc) {
    std::vector<u8> out = fsr(src, crop, dst, 40, 40, &r);
    EXPECT_EQ(out[0], 7);
  }
  const std::string err = testing::internal::GetCapturedStderr();
  // Put back ahead of the checks, because the ASSERT below leaves the test at once and would
  // otherwise keep the crippled lookup in place for later tests.
  fsr_seams.proc = vkGetDeviceProcAddr;
  for (int r : rc) EXPECT_EQ(r, 0);
  EXPECT_EQ(fsr_seams.commands, before);
  const std::string line = "vk: FSR off: no VK_KHR_push_descriptor; the present scales bilinearly";
  const size_t at = err.find(line);
  ASSERT_NE(at, std::string::npos) << err;
  // Searching on from one past the first hit finds a second copy of the line, if there is one.
  EXPECT_EQ(err.find(line, at + 1), std::string::npos) << "said more than once";
  EXPECT_EQ(err.find("ready for the present"), std::string::npos);
  EXPECT_EQ(g_fsr.img[0], VK_NULL_HANDLE);
  // A release forgets the attempt: the next present sets up again.
  vk_fsr_release();
  int again = -1;
  fsr(src, crop, dst, 40, 40, &again);
  EXPECT_EQ(again, 1);
}

}  // namespace
