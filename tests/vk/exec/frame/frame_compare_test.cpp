// The vkframe title booted as the program boots it, on the Vulkan back end (the software driver,
// validated), in a child process: every picture it presents is read back from its Vulkan image,
// and at the game's exit the pictures of frames 0, 1 and 5 must equal vkref's byte for byte and
// hold the table of expected texels; the last window texture read back through the back end's
// read_texels must equal the last picture presented, and so must the game's own read-back of it
// into guest memory, which must also equal vkref's picture of that frame; the last frame's
// samples-passed reports hold the counted square's samples and 0. Runs with the replay's defaults, with mesh
// draws run as compute and with both replay modes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "core/base/host.h"
#include "core/boot/ldr.h"
#include "core/boot/rt_entry.h"
#include "gfx/present/sc/gfx_present.h"
#include "gfx/qgx/api/qgx_obj.h"
#include "gfx/vk/device/vk_device.h"
#include "gfx/vk/device/vk_hooks.h"
#include "gfx/vk/mem/usnap/vk_usnap.h"
#include "gfx/vk/replay/vk_backend.h"
#include "tests/support/child.h"
#include "tests/support/title_child.h"
#include "tests/support/vk_image_read.h"
#include "tests/title/gen/title_gfx.h"
#include "tests/vk/exec/frame/frame_texels.h"
#include "tests/vk/exec/frame/frame_vkref.h"

namespace {

constexpr u32 W = kFramePictureSize;
// The frames whose pictures are compared (the title presents frame k as its k-th present).
constexpr u32 kFrames[] = {0, 1, 5};
// The last frame the title draws, whose read-back stays in guest memory.
constexpr u32 kLast = TITLE_VKFRAME_FRAMES - 1;
// The title's window textures (kzt_vkframe_tex: records of 128 bytes) and how many it has.
constexpr int kWindowTextures = 2;

// What the present thread saw: every presented picture, in present order.
struct Capture {
  std::mutex m;
  std::vector<std::vector<u8>> pictures;
  std::vector<u8> vkref[kLast + 1];
};
Capture *cap;
u64 (*chained_job)(const PresentJob *);

u64 capture_job(const PresentJob *job) {
  const u64 got = chained_job(job);
  std::vector<u8> px;
  if (job->w == (int)W && job->h == (int)W && job->format == VK_FORMAT_R8G8B8A8_UNORM)
    px = vk_test_read_image(job->image, 0, 0, {W, W, 1}, 4ull * W * W);
  std::lock_guard<std::mutex> g(cap->m);
  cap->pictures.push_back(std::move(px));
  return got;
}

long first_difference(const std::vector<u8> &a, const std::vector<u8> &b) {
  if (a.size() != b.size()) return 0;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i]) return (long)i;
  return -1;
}

int table_misses(const std::vector<u8> &px, u32 k) {
  int misses = 0;
  for (const FrameTexel &t : kFrameTexels) {
    if (t.frame != k) continue;
    const u8 *p = &px[4 * ((size_t)t.y * W + t.x)];
    misses += memcmp(p, t.rgba, 4) != 0;
  }
  return misses;
}

// At the game's ExitProcess, in the child: the checks; the child ends with 1 when one failed.
void check_at_exit(void) {
  // The game ends right after its last fence and event: its last present may still be in the
  // replay or with the present thread, which captures it.
  replay_drain(DR_FINISH);
  vk_present_drain();
  {
    std::lock_guard<std::mutex> g(cap->m);
    ASSERT_EQ(cap->pictures.size(), (size_t)TITLE_VKFRAME_FRAMES) << "not every frame was presented once";
    for (u32 k : kFrames) {
      const std::vector<u8> &px = cap->pictures[k];
      if (const char *d = getenv("KZV_VKFRAME_DUMP")) {
        std::string f = std::string(d) + "/kzv" + std::to_string(k) + ".rgba";
        FILE *o = fopen(f.c_str(), "wb");
        if (o) { fwrite(px.data(), 1, px.size(), o); fclose(o); }
      }
      ASSERT_EQ(px.size(), 4ull * W * W) << "frame " << k << " is not a 64 x 64 RGBA8 picture";
      EXPECT_EQ(first_difference(px, cap->vkref[k]), -1) << "frame " << k << " differs from vkref's";
      EXPECT_EQ(table_misses(px, k), 0) << "frame " << k << " misses rows of the expected texels";
    }
    // The last picture again, read from the window textures through the back end's texel reads:
    // one of them holds it.
    const u64 tex = ldr_symbol("kzt_vkframe_tex");
    EXPECT_NE(tex, 0u);
    bool found = false;
    for (int i = 0; tex && i < kWindowTextures; ++i) {
      tex_t *t = reinterpret_cast<tex_t *>(tex + 128 * (u64)i);
      std::vector<u8> rows(4ull * W * W, 0xCD);
      QGXcopyRegion region{};
      region.width = (i32)W;
      region.height = (i32)W;
      region.depth = 1;
      vk_hooks.read_texels(t, nullptr, &region, rows.data(), 4 * W, 4ll * W * W);
      found |= first_difference(rows, cap->pictures[kLast]) == -1;
    }
    EXPECT_TRUE(found) << "no window texture reads back the last picture presented";
    // The game's read-back of the last frame, and its counter reports (frame slot kLast % 2).
    const u64 readback = ldr_symbol("kzt_vkframe_readback"), base = ldr_symbol("kzt_vkframe_pool_base");
    EXPECT_NE(readback, 0u);
    EXPECT_NE(base, 0u);
    if (readback && base) {
      const u8 *rb = reinterpret_cast<const u8 *>(*reinterpret_cast<const u64 *>(readback));
      const std::vector<u8> got(rb, rb + 4ull * W * W);
      EXPECT_EQ(first_difference(got, cap->pictures[kLast]), -1) << "the read-back differs from the last picture";
      EXPECT_EQ(first_difference(got, cap->vkref[kLast]), -1) << "the read-back differs from vkref's frame " << kLast;
      const u64 *rep = reinterpret_cast<const u64 *>(*reinterpret_cast<const u64 *>(base) + TITLE_VKFRAME_REPORT_OFF +
                                                     64 * (kLast % 2));
      EXPECT_GT(rep[TITLE_VKFRAME_REPORT_SAMPLES / 8], 0u) << "the counted square passed no samples";
      EXPECT_EQ(rep[TITLE_VKFRAME_REPORT_NONE / 8], 0u) << "samples counted with no draw since the reset";
    }
    // The frames' uniform buffers were bound from the replay's snapshots of them.
    EXPECT_NE(vk_usnap_gen(), 0u) << "the replay took no uniform snapshot";
    EXPECT_EQ(vk_validation_errors_total(), 0);
    printf("vkframe compare: %zu presents read back, frames 0, 1 and 5 checked\n", cap->pictures.size());
  }
  fflush(stdout);
  if (::testing::Test::HasFailure()) _exit(1);
}

struct Mode {
  const char *name;
  const char *settings[3];  // NAME=value, or null
};

void PrintTo(const Mode &m, std::ostream *os) { *os << m.name; }

class VkframeCompare : public ::testing::TestWithParam<Mode> {};

TEST_P(VkframeCompare, FramesEqualVkrefAndTheTable) {
#if defined(__has_feature) && __has_feature(address_sanitizer)
  GTEST_SKIP() << "the program cannot reserve guest memory under the address sanitizer";
#endif
  const Mode &mode = GetParam();
  const std::string dir = test_dir(std::string("vkframe_compare_") + mode.name);
  std::vector<u8> ref[kLast + 1];
  for (u32 k : {kFrames[0], kFrames[1], kFrames[2], kLast}) {
    ref[k] = vkref_picture(k, {}, dir + "/vkref_" + std::to_string(k) + ".rgba");
    ASSERT_EQ(ref[k].size(), 4ull * W * W);
  }
  ChildResult r = run_in_child([&] {
    alarm(600);  // a hang ends the child instead of the test run
    child_title_env(KZV_TITLE_VKFRAME_DIR, dir);
    for (const char *s : mode.settings)
      if (s) child_setting(s);
    cap = new Capture;
    for (u32 k = 0; k <= kLast; ++k) cap->vkref[k] = ref[k];
    // The presenter's work is installed first, once per process, so that the program's start
    // keeps the chain.
    gfx_present_install();
    chained_job = vk_hooks.present_job;
    vk_hooks.present_job = capture_job;
    rt_on_exit(check_at_exit);
    char arg0[] = "kzv";
    char *argv[] = {arg0, nullptr};
    rt_main(1, argv);
    printf("the program returned instead of ending through the game\n");
    fflush(stdout);
    _exit(3);
  });
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_NE(r.output.find("vkframe compare: "), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("vk validation error"), std::string::npos) << r.output;
}

INSTANTIATE_TEST_SUITE_P(
    Modes, VkframeCompare,
    ::testing::Values(Mode{"defaults", {}}, Mode{"mesh_compute", {"KZV_MESH_COMPUTE=1"}},
                      Mode{"async", {"KZV_REPLAY_ASYNC=1"}}, Mode{"sync", {"KZV_REPLAY_ASYNC=0"}},
                      // The memory layer's other roads: device-local mirrors that the replay binds
                      // and updates, and shadow copies synced per submission part.
                      Mode{"mirror", {"KZV_MEMORY=mirror"}}, Mode{"shadow", {"KZV_SHADOW=1", "KZV_SHADOW_SUBMIT=1"}},
                      // Descriptor reuse: the draw cache and the build skip each on and off, the
                      // skip's check mode, descriptors kept across frames.
                      Mode{"no_bind_skip", {"KZV_BIND_SKIP=0"}}, Mode{"draw_cache", {"KZV_DRAW_CACHE=1"}},
                      Mode{"draw_cache_no_bind_skip", {"KZV_DRAW_CACHE=1", "KZV_BIND_SKIP=0"}},
                      Mode{"bind_skip_check", {"KZV_BIND_SKIP=check", "KZV_DRAW_CACHE=1"}},
                      Mode{"kept_descriptors", {"KZV_BIND_XF=use"}}),
    [](const ::testing::TestParamInfo<Mode> &i) { return std::string(i.param.name); });

}  // namespace
