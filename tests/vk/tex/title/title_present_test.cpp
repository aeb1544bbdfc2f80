// The vktex title booted as the program boots it, on the Vulkan back end (the software driver,
// validated), in a child process: every picture it presents is read back from its Vulkan image,
// which the texture code made through texture_get, and at the game's exit the last one must hold
// the guest's bytes of the window texture: the pattern the game wrote with WriteTexels, which the
// texture's storage holds too.
#include <gtest/gtest.h>
#include <unistd.h>
#include <vk_mem_alloc.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "core/base/host.h"
#include "core/boot/ldr.h"
#include "core/boot/rt_entry.h"
#include "gfx/present/sc/gfx_present.h"
#include "gfx/qgx/api/qgx_obj.h"
#include "gfx/qgx/tex/tex_deswizzle.h"
#include "gfx/vk/device/vk_device.h"
#include "gfx/vk/device/vk_hooks.h"
#include "gfx/vk/mem/upload/vk_upload.h"
#include "gfx/vk/rec/vk_rec.h"
#include "tests/support/child.h"
#include "tests/support/title_child.h"
#include "tests/title/gen/title_gfx.h"
#include "tests/support/vk_image_read.h"

namespace {

constexpr u32 W = TITLE_VKQ_RT_SIZE;

// What the present thread saw: the number of pictures read back, and the last one.
struct Capture {
  std::mutex m;
  int presents = 0;
  u64 frame = 0;
  VkFormat format = VK_FORMAT_UNDEFINED;
  int w = 0, h = 0;
  std::vector<u8> bytes;
};
Capture *cap;
u64 (*chained_job)(const PresentJob *);

// Level 0, layer 0 of a colour image (in the general layout, as texture images are), after all
// work sent before: copied into a host-visible buffer through the upload batch.
std::vector<u8> read_image(VkImage image, u32 w, u32 h) {
  return vk_test_read_image(image, 0, 0, {w, h, 1}, 4ull * w * h);
}

// The present thread's work on a job: the installed work first (it submits the picture), then
// the picture read back while the game waits for the present thread to go idle before it
// touches a texture again.
u64 capture_job(const PresentJob *job) {
  const u64 got = chained_job(job);
  if (job->w != (int)W || job->h != (int)W) {
    std::lock_guard<std::mutex> g(cap->m);
    cap->presents++;
    cap->w = job->w;
    cap->h = job->h;
    cap->bytes.clear();
    return got;
  }
  std::vector<u8> px = read_image(job->image, W, W);
  std::lock_guard<std::mutex> g(cap->m);
  cap->presents++;
  cap->frame = job->frame;
  cap->format = job->format;
  cap->w = job->w;
  cap->h = job->h;
  cap->bytes = std::move(px);
  return got;
}

std::vector<u8> window_pattern(void) {
  std::vector<u8> p(TITLE_VKTEX_BYTES);
  for (u32 y = 0; y < W; ++y)
    for (u32 x = 0; x < W; ++x) {
      const u32 v = title_texel(x, y, TITLE_VKTEX_SEED_WINDOW);
      memcpy(&p[4 * ((size_t)y * W + x)], &v, 4);
    }
  return p;
}

// The first byte at which two pictures differ, or -1.
long first_difference(const std::vector<u8> &a, const std::vector<u8> &b) {
  if (a.size() != b.size()) return 0;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i]) return (long)i;
  return -1;
}

// At the game's ExitProcess, in the child: the checks, then the child ends with 1 when one failed
// (the program's own end follows otherwise).
void check_at_exit(void) {
  const std::vector<u8> pattern = window_pattern();
  {
    std::lock_guard<std::mutex> g(cap->m);
    EXPECT_GT(cap->presents, 0) << "no picture reached the present thread with an image";
    EXPECT_EQ(cap->w, (int)W);
    EXPECT_EQ(cap->h, (int)W);
    EXPECT_EQ(cap->format, VK_FORMAT_R8G8B8A8_UNORM);
    EXPECT_EQ(first_difference(cap->bytes, pattern), -1)
        << "the image of present " << cap->frame << " is not the pattern the game wrote";
    // The window textures' storage (their records keep it after Finalize): the guest's bytes of
    // the texture presented, whichever of them it was.
    const u64 tex = ldr_symbol("kzt_vkq_tex");
    EXPECT_NE(tex, 0u);
    for (int i = 0; tex && i < TITLE_VKQ_WINDOW_TEXTURES; ++i) {
      const tex_t *t = reinterpret_cast<const tex_t *>(tex + 128 * (u64)i);
      std::vector<u8> rows(TITLE_VKTEX_BYTES);
      ASSERT_EQ(qgx_deswizzle(&t->d, 0, 0, reinterpret_cast<const void *>(t->mem), rows.data(), 4ull * W), 0);
      EXPECT_EQ(first_difference(cap->bytes, rows), -1)
          << "the image of present " << cap->frame << " is not window texture " << i << "'s storage";
    }
    EXPECT_EQ(vk_validation_errors_total(), 0);
    printf("capture: %d presents read back, the last one (present %llu) checked\n", cap->presents,
           (unsigned long long)cap->frame);
  }
  fflush(stdout);
  if (::testing::Test::HasFailure()) _exit(1);
}

TEST(VkTexTitle, ThePresentedImageHoldsTheGuestsBytesOfTheWindowTexture) {
#if defined(__has_feature) && __has_feature(address_sanitizer)
  GTEST_SKIP() << "the program cannot reserve guest memory under the address sanitizer";
#endif
  const std::string profile = test_dir("vktex_title_present");
  ChildResult r = run_in_child([&] {
    alarm(600);  // a hang ends the child instead of the test run
    child_title_env(KZV_TITLE_VKTEX_DIR, profile);
    cap = new Capture;
    // The presenter's work of the present thread is installed first (without a display it
    // submits the picture as an empty part), once per process: the capture chains it, and the
    // program's start keeps the chain. Were it replaced at start, no picture would be read back
    // and the checks at exit would say so.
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
  EXPECT_NE(r.output.find("kzt vkq: 60 frames presented on two queues, texels written and read back"),
            std::string::npos)
      << r.output;
  EXPECT_NE(r.output.find("capture: "), std::string::npos) << r.output;
  // The read back copies from the general layout, which the layer notes as a performance
  // warning; the game's own runs (title-vktex-*) fail on any validation line.
  EXPECT_EQ(r.output.find("vk validation error"), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("skipped: no colour image"), std::string::npos) << r.output;
}

}  // namespace
