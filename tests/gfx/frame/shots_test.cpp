// Pictures of presented frames: the KZV_SHOTS series (by present number and on the world clock's
// grid), its box filter, shot requests from other threads, and the formats a shot converts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/base/host.h"
#include "core/boot/rt_boot.h"
#include "core/diag/prof_int.h"
#include "gfx/qgx/api/qgx_obj.h"
#include "gfx/qgx/host/gfx.h"
#include "gfx/qgx/host/gfx_frame_int.h"
#include "gfx/qgx/host/gfx_int.h"
#include "platform/plat_file.h"
#include "tests/support/child.h"
#include "tests/support/png_check.h"
#include "tests/support/png_read.h"

namespace {

// ---- The series' settings and which presents they take ----

struct ParseCase {
  const char *shots;
  int world;
  u64 lo, hi, step;
};

TEST(ShotSeries, SettingsAreReadAsTheyAreWritten) {
  const ParseCase cases[] = {
      {"100-200:50", 0, 100, 200, 50},
      {"100-200:0", 0, 0, 0, 0},  // no step: off
      {"w0-10:2.5", 1, 0, 10000000, 2500000},
      {"w1.5-2:0.25", 1, 1500000, 2000000, 250000},
      {"w0-10:0", 0, 0, 0, 0},   // a world grid without a step is no series at all
      {"w-1-10:1", 0, 0, 0, 0},  // a negative time: off
      {"w0-1e30:1", 0, 0, 0, 0},  // beyond the clock's range: off
      {"w0-nan:1", 0, 0, 0, 0},
      {"w0-10", 0, 0, 0, 0},
      {"10-30", 0, 0, 0, 0},
      {"ten", 0, 0, 0, 0},
      {nullptr, 0, 0, 0, 0},
  };
  for (const ParseCase &c : cases) {
    SCOPED_TRACE(c.shots ? c.shots : "(unset)");
    ShotSeries s;
    series_parse(&s, c.shots, 0, nullptr);
    EXPECT_EQ(s.world, c.world);
    EXPECT_EQ(s.lo, c.lo);
    EXPECT_EQ(s.hi, c.hi);
    EXPECT_EQ(s.step, c.step);
    EXPECT_STREQ(s.dir, ".");
    if (c.world) EXPECT_EQ(s.next, c.lo);
  }
  ShotSeries s;
  series_parse(&s, "1-2:1", 1, "/tmp/x");
  EXPECT_EQ(s.full, 1);
  EXPECT_STREQ(s.dir, "/tmp/x");
}

TEST(ShotSeries, PresentNumbersOnTheStep) {
  struct Case {
    const char *shots;
    std::vector<u64> taken;
  } const cases[] = {{"100-200:50", {100, 150, 200}}, {"100-200:0", {}}, {"5-5:1", {5}}, {"7-20:6", {7, 13, 19}}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.shots);
    ShotSeries s;
    series_parse(&s, c.shots, 0, nullptr);
    std::vector<u64> taken;
    for (u64 n = 1; n <= 300; ++n)
      if (series_take(&s, n, -1)) taken.push_back(n);
    EXPECT_EQ(taken, c.taken);
  }
}

// The first present at or after each grid time; grid points passed between two presents are
// skipped, one picture per present at most; nothing before the world clock starts.
TEST(ShotSeries, WorldGridTakesTheFirstPresentAtOrAfterEachPoint) {
  struct Case {
    const char *name;
    i64 start_us, every_us;  // world time of the first present, and between presents
    std::vector<i64> taken;  // world times of the presents taken
  } const cases[] = {
      {"half_seconds", 0, 500000, {0, 2500000, 5000000, 7500000, 10000000}},
      {"seconds", 0, 1000000, {0, 3000000, 5000000, 8000000, 10000000}},
      {"farther_than_the_step", 0, 4000000, {0, 4000000, 8000000, 12000000}},
      {"clock_not_started", -20000000, 1000000, {0, 3000000, 5000000, 8000000, 10000000}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    ShotSeries s;
    series_parse(&s, "w0-10:2.5", 0, nullptr);
    std::vector<i64> taken;
    u64 n = 1;
    for (i64 w = c.start_us; w <= 20000000; w += c.every_us, ++n) {
      // Before its start the clock reads -1, whatever the present.
      const i64 clock = w < 0 ? -1 : w;
      if (series_take(&s, n, clock)) taken.push_back(clock);
    }
    EXPECT_EQ(taken, c.taken);
  }
}

TEST(ShotSeries, BoxFilterMeansEachBoxAndDropsAlpha) {
  // 4 x 2 into 3 x 1: boxes of columns 0, 1 and 2-3, both rows.
  const u8 src[4 * 2 * 4] = {
      10, 20, 30, 0,  20, 40, 60, 0,  100, 0, 0, 0,  200, 0, 0, 0,  //
      30, 40, 50, 0,  40, 60, 80, 0,  0,   0, 0, 0,  1,   3, 7, 0,
  };
  u8 out[3 * 4];
  series_box(src, 4, 2, 0, out, 3, 1);
  const u8 want[] = {20, 30, 40, 255, 30, 50, 70, 255, 75, 0, 1, 255};  // sums truncated
  EXPECT_EQ(0, memcmp(out, want, sizeof want));
  // The same bytes read as BGRA: red and blue trade places.
  series_box(src, 4, 2, 1, out, 3, 1);
  const u8 want_bgra[] = {40, 30, 20, 255, 70, 50, 30, 255, 1, 0, 75, 255};
  EXPECT_EQ(0, memcmp(out, want_bgra, sizeof want_bgra));
  // Growing: every output pixel takes at least one source pixel.
  u8 big[5 * 3 * 4];
  series_box(src, 4, 2, 0, big, 5, 3);
  EXPECT_EQ(0, memcmp(big, src, 3));                 // (0,0) from (0,0)
  EXPECT_EQ(0, memcmp(big + (2 * 5 + 4) * 4, src + (1 * 4 + 3) * 4, 3));  // (4,2) from (3,1)
}

// ---- Through the present hook, on a back end that hands out known texels ----

u32 (*texel_fn)(u32 x, u32 y);
GfxBackend pattern_backend() {
  GfxBackend be = gfx_null_backend;
  be.finish = [] {};
  be.read_texels = [](tex_t *, const view_t *, const QGXcopyRegion *r, void *dst, i64 row, i64) {
    for (i32 y = 0; y < r->height; ++y)
      for (i32 x = 0; x < r->width; ++x) {
        const u32 v = texel_fn((u32)x, (u32)y);
        memcpy((u8 *)dst + y * row + x * 4, &v, 4);
      }
  };
  return be;
}

tex_t texture(u32 format, u32 w, u32 h) {
  tex_t t{};
  t.magic = QGX_TEX_MAGIC;
  t.d.format = format;
  t.d.width = w;
  t.d.height = h;
  t.serial = 1;
  return t;
}

// In a child: the pattern back end, no timed run, the settings given.
void child_setup(const std::vector<std::string> &env) {
  static const GfxBackend be = pattern_backend();
  gfx_set_vulkan_backend(&be);
  gfx_backend_forget();
  rt_config()->gpu = "vulkan";
  rt_config()->seconds = 0;
  rt_config()->shot = nullptr;
  for (const std::string &e : env) putenv(strdup(e.c_str()));
  gfx_frame_series_reset();
}

u32 rgba_pattern(u32 x, u32 y) { return (x & 255) | (y & 255) << 8 | ((x + y) & 255) << 16 | 0x7Fu << 24; }

struct SeriesRun {
  const char *name;
  const char *shots;
  bool full;
  u32 format;
  std::vector<i64> world;         // world clock at each present (empty: -1 throughout)
  std::vector<std::string> files;  // written, in the folder
};
void PrintTo(const SeriesRun &c, std::ostream *os) { *os << c.name; }

class ShotSeriesRun : public testing::TestWithParam<SeriesRun> {};

TEST_P(ShotSeriesRun, WritesTheFramesOfTheSeries) {
  const SeriesRun &c = GetParam();
  const std::string dir = test_dir(std::string("series_") + c.name) + "/deep/folder";
  const ChildResult r = run_in_child([&] {
    std::vector<std::string> env = {"KZV_SHOTS=" + std::string(c.shots), "KZV_SHOTS_DIR=" + dir};
    env.push_back(c.full ? "KZV_SHOTS_FULL=1" : "KZV_SHOTS_FULL");
    child_setup(env);
    texel_fn = rgba_pattern;
    tex_t t = texture(c.format, 960, 540);
    for (u64 n = 1; n <= 40; ++n) {
      seqwatch_test_set(c.world.empty() ? -1 : c.world[n - 1], 0);
      rt_frame_presented(&t, n);
    }
  });
  ASSERT_EQ(r.exit_code, 0) << r.output;
  std::vector<std::string> files;
  for (u64 n = 1; n <= 40; ++n) {
    char name[32];
    snprintf(name, sizeof name, "f%05llu.png", (unsigned long long)n);
    if (plat_file_exists((dir + "/" + name).c_str())) files.push_back(name);
  }
  EXPECT_EQ(files, c.files);
  for (const std::string &f : files) {
    SCOPED_TRACE(f);
    const Png png = read_png(dir + "/" + f);
    ASSERT_EQ(png.fault, "");
    const u32 w = c.full ? 960 : 480, h = c.full ? 540 : 270;
    ASSERT_EQ(png.w, w);
    ASSERT_EQ(png.h, h);
    const bool bgra = c.format == QGX_FORMAT_BGRA8 || c.format == QGX_FORMAT_BGRA8_SRGB;
    // Halving: each output pixel is the mean of a 2 x 2 box; at full size the texel itself.
    for (u32 y : {0u, 1u, 100u, h - 1})
      for (u32 x : {0u, 7u, 300u, w - 1}) {
        u32 sum[3] = {};
        const u32 k = c.full ? 1 : 2;
        for (u32 dy = 0; dy < k; ++dy)
          for (u32 dx = 0; dx < k; ++dx) {
            const u32 v = rgba_pattern(x * k + dx, y * k + dy);
            for (int ch = 0; ch < 3; ++ch) sum[ch] += v >> (8 * ch) & 255;
          }
        const u8 *p = &png.rgba[((size_t)y * w + x) * 4];
        const u32 red = bgra ? sum[2] : sum[0], blue = bgra ? sum[0] : sum[2];
        EXPECT_EQ(p[0], red / (k * k)) << x << "," << y;
        EXPECT_EQ(p[1], sum[1] / (k * k)) << x << "," << y;
        EXPECT_EQ(p[2], blue / (k * k)) << x << "," << y;
        EXPECT_EQ(p[3], 255);
      }
  }
}

std::vector<i64> world_every(i64 start, i64 step) {
  std::vector<i64> w;
  for (int i = 0; i < 40; ++i) w.push_back(start + step * i < 0 ? -1 : start + step * i);
  return w;
}

INSTANTIATE_TEST_SUITE_P(
    Table, ShotSeriesRun,
    testing::Values(SeriesRun{"numbers", "10-30:10", false, QGX_FORMAT_RGBA8, {}, {"f00010.png", "f00020.png", "f00030.png"}},
                    SeriesRun{"bgra_full", "2-3:1", true, QGX_FORMAT_BGRA8_SRGB, {}, {"f00002.png", "f00003.png"}},
                    SeriesRun{"no_step", "10-30:0", false, QGX_FORMAT_RGBA8, {}, {}},
                    // The clock starts (the sequence watch's until point) at the 11th present, 0.5 s apart.
                    SeriesRun{"world", "w0-2:1", false, QGX_FORMAT_RGBA8, world_every(-5000000, 500000),
                              {"f00011.png", "f00013.png", "f00015.png"}},
                    SeriesRun{"world_without_a_clock", "w0-2:1", false, QGX_FORMAT_RGBA8, {}, {}},
                    // A series skips formats without a picture form, without a word.
                    SeriesRun{"hdr_skipped", "1-40:1", false, QGX_FORMAT_RGB10A2, {}, {}}),
    [](const testing::TestParamInfo<SeriesRun> &i) { return std::string(i.param.name); });

TEST(ShotRequest, OnlyTheLastOfTwoRequestsIsWritten) {
  const std::string dir = test_dir("shot_request_twice");
  const std::string a = dir + "/a.png", b = dir + "/b.png";
  const ChildResult r = run_in_child([&] {
    child_setup({"KZV_SHOTS"});
    texel_fn = rgba_pattern;
    tex_t t = texture(QGX_FORMAT_RGBA8, 64, 32);
    rt_frame_presented(&t, 1);  // nothing asked yet
    rt_shot_request(a.c_str());
    rt_shot_request(b.c_str());
    rt_frame_presented(&t, 2);
    rt_frame_presented(&t, 3);
  });
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_FALSE(plat_file_exists(a.c_str()));
  const PngChecked chk = png_check(b);
  EXPECT_EQ(chk.exit_code, 0) << chk.output;
  const Png png = read_png(b);
  ASSERT_EQ(png.fault, "");
  EXPECT_EQ(png.w, 64u);
  u32 v;
  memcpy(&v, &png.rgba[(5 * 64 + 9) * 4], 4);
  EXPECT_EQ(v & 0xFFFFFF, rgba_pattern(9, 5) & 0xFFFFFF);
  EXPECT_EQ(v >> 24, 0x7Fu) << "a shot keeps the texture's alpha";
  size_t lines = 0;
  for (size_t p = 0; (p = r.output.find("boot: shot ", p)) != std::string::npos; ++p) ++lines;
  EXPECT_EQ(lines, 1u) << r.output;
  EXPECT_NE(r.output.find("boot: shot " + b + " (64x32)\n"), std::string::npos) << r.output;
}

// A shot asked for by another thread is no reason to end the game.
TEST(ShotRequest, OneThatCannotBeTakenIsLoggedAndSkipped) {
  const std::string dir = test_dir("shot_request_skipped");
  const ChildResult r = run_in_child([&] {
    child_setup({"KZV_SHOTS"});
    texel_fn = rgba_pattern;
    tex_t odd = texture(0x1, 64, 32);
    rt_shot_request((dir + "/format.png").c_str());
    rt_frame_presented(&odd, 1);
    tex_t t = texture(QGX_FORMAT_RGBA8, 64, 32);
    rt_shot_request("/nonexistent-dir/x/shot.png");
    rt_frame_presented(&t, 2);
    fputs("the game goes on\n", stderr);
  });
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_NE(r.output.find("boot: shot " + dir + "/format.png skipped: the presented texture has QGX format 0x1"),
            std::string::npos)
      << r.output;
  EXPECT_NE(r.output.find("boot: shot /nonexistent-dir/x/shot.png skipped: it cannot be written"), std::string::npos)
      << r.output;
  EXPECT_NE(r.output.find("the game goes on"), std::string::npos);
  EXPECT_FALSE(plat_file_exists((dir + "/format.png").c_str()));
}

// An HDR target: its brightness line, then the conversion to 8-bit sRGB in place. Each pixel's
// brightest channel is i mod 1024, moving between the three fields; each code appears twice in
// the 2048 pixels, so the median is the code at which 1025 pixels are counted (512) and the 99th
// percentile the one at 2028 (1013).
u32 hdr_pattern(u32 x, u32 y) {
  const u32 i = y * 64 + x, top = i % 1024, low = top / 3;
  const int field = (int)(i % 3);
  u32 v = 0;
  for (int f = 0; f < 3; ++f) v |= (f == field ? top : low) << (10 * f);
  return v | 3u << 30;
}
void fake_to_srgb(const u32 *in, u8 *out, size_t n, int a2r) {
  for (size_t i = 0; i < n; ++i) {
    const u32 v = in[i];
    out[i * 4 + 0] = (u8)((v & 1023) >> 2);
    out[i * 4 + 1] = (u8)((v >> 10 & 1023) >> 2);
    out[i * 4 + 2] = (u8)((v >> 20 & 1023) >> 2);
    out[i * 4 + 3] = (u8)(a2r ? 0 : 255);
  }
}

TEST(ShotRequest, HdrTargetIsMeasuredAndConverted) {
  const std::string path = test_dir("shot_hdr") + "/hdr.png";
  const ChildResult r = run_in_child([&] {
    child_setup({"KZV_SHOTS"});
    texel_fn = hdr_pattern;
    gfx_frame_set_hdr_to_srgb(fake_to_srgb);
    tex_t t = texture(QGX_FORMAT_RGB10A2, 64, 32);
    rt_shot_request(path.c_str());
    rt_frame_presented(&t, 1);
  });
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_NE(r.output.find("boot: shot of RGB10A2, brightest channel of each pixel in 10-bit codes: median 512, p99 "
                          "1013, max 1023\n"),
            std::string::npos)
      << r.output;
  const Png png = read_png(path);
  ASSERT_EQ(png.fault, "");
  for (u32 i = 0; i < 64 * 32; i += 97) {
    u8 want[4];
    const u32 v = hdr_pattern(i % 64, i / 64);
    fake_to_srgb(&v, want, 1, 0);
    EXPECT_EQ(0, memcmp(&png.rgba[i * 4], want, 4)) << i;
  }
}

TEST(ShotRequest, HdrTargetWithoutAConversionIsRefused) {
  const std::string path = test_dir("shot_hdr_none") + "/hdr.png";
  const ChildResult r = run_in_child([&] {
    child_setup({"KZV_SHOTS"});
    texel_fn = hdr_pattern;
    gfx_frame_set_hdr_to_srgb(nullptr);
    tex_t t = texture(QGX_FORMAT_RGB10A2, 64, 32);
    rt_shot_request(path.c_str());
    rt_frame_presented(&t, 1);
  });
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_NE(r.output.find("skipped: the presented texture has QGX format 0x3d"), std::string::npos) << r.output;
  EXPECT_FALSE(plat_file_exists(path.c_str()));
}

}  // namespace
