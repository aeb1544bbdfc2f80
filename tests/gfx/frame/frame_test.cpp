// The frame hooks: frame ids, and the end of a timed run at a present.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/base/host.h"
#include "core/boot/rt_boot.h"
#include "core/kernel/kern.h"
#include "gfx/qgx/api/qgx_obj.h"
#include "gfx/qgx/host/gfx.h"
#include "gfx/qgx/host/gfx_frame_int.h"
#include "gfx/qgx/host/gfx_int.h"
#include "platform/plat_clock.h"
#include "platform/plat_file.h"
#include "tests/support/child.h"
#include "tests/support/png_read.h"

namespace {

tex_t texture(u32 format) {
  tex_t t{};
  t.magic = QGX_TEX_MAGIC;
  t.d.format = format;
  t.d.width = 64;
  t.d.height = 32;
  t.serial = 1;
  return t;
}

// A timed run of the given length that started long enough ago (or not).
class TimedRun : public testing::Test {
 protected:
  void SetUp() override {
    saved = *rt_config();
    saved_start = rt_guest_start_ns;
    rt_config()->gpu = "null";
  }
  void TearDown() override {
    *rt_config() = saved;
    rt_guest_start_ns = saved_start;
  }
  void run_for(double seconds, u64 started_ns_ago) {
    rt_config()->seconds = seconds;
    rt_guest_start_ns = plat_now_ns() - started_ns_ago;
  }
  RtConfig saved;
  u64 saved_start = 0;
};

TEST(FrameStart, IdIsTheNextFrame) {
  gfx_frame_start();
  EXPECT_EQ(gfx_frame_id(), gfx_stats().frames + 1);
}

TEST_F(TimedRun, PresentsBeforeTheEndOrWithoutARunGoOn) {
  tex_t t = texture(QGX_FORMAT_RGBA8);
  int code = -1;
  static int *seen;
  seen = &code;
  gfx_frame_set_exit([](int c) { *seen = c; });
  run_for(0, 10000000000ull);  // not a timed run
  rt_frame_presented(&t, 1);
  run_for(5.0, 1000000000ull);  // one of five seconds passed
  rt_frame_presented(&t, 2);
  EXPECT_EQ(code, -1);
  run_for(0.5, 1000000000ull);
  rt_frame_presented(&t, 3);
  EXPECT_EQ(code, 0);
  code = -1;
  rt_frame_presented(&t, 4);
  EXPECT_EQ(code, -1) << "the run ends once";
  gfx_frame_set_exit(nullptr);
}

struct EndCase {
  const char *name;
  u32 format;
  bool shot;
  bool flush_fails;
  int exit_code;
  const char *says;
  const char *shot_path = nullptr;  // in place of the test's folder
};

class TimedRunEnd : public TimedRun, public testing::WithParamInterface<EndCase> {};

TEST_P(TimedRunEnd, ExitsWithTheSummary) {
  const EndCase &ec = GetParam();
  const std::string shot = ec.shot_path ? ec.shot_path : test_dir(std::string("timed_") + ec.name) + "/end.png";
  ChildResult r = run_in_child([&] {
    run_for(0.25, 1000000000ull);
    if (ec.shot) rt_config()->shot = shot.c_str();
    if (ec.flush_fails) kern_exit_flush = [] { return 0; };
    tex_t t = texture(ec.format);
    rt_frame_presented(&t, 7);
    fprintf(stderr, "the run did not end\n");
  });
  EXPECT_EQ(r.exit_code, ec.exit_code) << r.output;
  // A shot that fails ends the run before its summary.
  EXPECT_EQ(r.output.find("boot: frames ") != std::string::npos, !ec.shot || ec.exit_code == 0) << r.output;
  EXPECT_NE(r.output.find(ec.says), std::string::npos) << r.output;
  EXPECT_EQ(plat_file_exists(shot.c_str()), ec.shot && ec.exit_code == 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TimedRunEnd,
    testing::Values(EndCase{"plain", QGX_FORMAT_RGBA8, false, false, 0, "presented (qgx calls"},
                    EndCase{"shot", QGX_FORMAT_BGRA8_SRGB, true, false, 0, "/end.png (64x32)\n"},
                    // The picture the command line asked for is the run's result: without it the
                    // run has failed, and says why.
                    EndCase{"shot_format", 0x1, true, false, 70,
                            "boot: --shot supports 8-bit RGBA and BGRA and the HDR RGB10A2 targets, the presented "
                            "texture has QGX format 0x1"},
                    EndCase{"shot_unwritable", QGX_FORMAT_RGBA8, true, false, 70,
                            "boot: cannot write /nonexistent-dir/x/end.png", "/nonexistent-dir/x/end.png"},
                    EndCase{"flush_fails", QGX_FORMAT_RGBA8, false, true, 70, "final save flush FAILED"}),
    [](const testing::TestParamInfo<EndCase> &i) { return std::string(i.param.name); });

// A back end whose drawing is queued: the texture holds the frame's picture only once the queued
// work is finished, as with the Vulkan replay.
std::atomic<int> queued_work_done;
GfxBackend queued_backend() {
  GfxBackend be = gfx_null_backend;
  be.finish = [] { queued_work_done.store(1); };
  be.read_texels = [](tex_t *, const view_t *, const QGXcopyRegion *r, void *dst, i64, i64) {
    memset(dst, queued_work_done.load() ? 0xc8 : 0, (size_t)r->width * r->height * 4);
  };
  return be;
}

TEST_F(TimedRun, ScreenshotHoldsThePictureOfTheQueuedWork) {
  const std::string shot = test_dir("timed_queued") + "/end.png";
  ChildResult r = run_in_child([&] {
    static const GfxBackend be = queued_backend();
    gfx_set_vulkan_backend(&be);
    gfx_backend_forget();
    rt_config()->gpu = "vulkan";
    rt_config()->shot = shot.c_str();
    run_for(0.25, 1000000000ull);
    tex_t t = texture(QGX_FORMAT_RGBA8);
    rt_frame_presented(&t, 7);
  });
  ASSERT_EQ(r.exit_code, 0) << r.output;
  const Png png = read_png(shot);
  ASSERT_EQ(png.fault, "");
  ASSERT_EQ(png.rgba.size(), 64u * 32 * 4);
  EXPECT_EQ(png.rgba[0], 0xc8) << "the picture was read before the frame's work was done";
  EXPECT_EQ(png.rgba.back(), 0xc8);
}

// The end of a timed run is a normal end: what components asked to run at the end runs first.
TEST_F(TimedRun, EndRunsTheExitFunctions) {
  ChildResult r = run_in_child([&] {
    run_for(0.25, 1000000000ull);
    rt_on_exit([] { fputs("exit function ran\n", stderr); });
    tex_t t = texture(QGX_FORMAT_RGBA8);
    rt_frame_presented(&t, 7);
  });
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_NE(r.output.find("exit function ran\n"), std::string::npos) << r.output;
}

}  // namespace
