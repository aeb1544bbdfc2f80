// Recording shortcuts change no pixel: the endless frame title booted in a child on the Vulkan back
// end (the software driver, validated) with the draw cache on presents the same 30 pictures with
// draw reuse off, on, and in its check mode (which finds every recording it compares equal to the
// stored one), and with the descriptor build skip off, on, and in its check mode (which ends the
// program when a skipped build would have bound other descriptors).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "core/base/host.h"
#include "core/boot/rt_entry.h"
#include "gfx/present/sc/gfx_present.h"
#include "gfx/vk/device/vk_device.h"
#include "gfx/vk/device/vk_hooks.h"
#include "gfx/vk/exec/bind/bind_int.h"
#include "gfx/vk/exec/reuse/reuse_stats.h"
#include "tests/support/child.h"
#include "tests/support/title_child.h"
#include "tests/support/vk_image_read.h"

namespace {

constexpr u32 kPictures = 30;

std::mutex pic_lock;
u32 pictures;
u64 (*chained_job)(const PresentJob *);

u64 fnv(const std::vector<u8> &b) {
  u64 h = 0xcbf29ce484222325ull;
  for (u8 c : b) h = (h ^ c) * 0x100000001b3ull;
  return h;
}

// On the present thread: each picture's hash; after the 30th the counts, and the child ends.
u64 hash_job(const PresentJob *job) {
  const u64 got = chained_job(job);
  std::vector<u8> px = vk_test_read_image(job->image, 0, 0, {(u32)job->w, (u32)job->h, 1}, 4ull * job->w * job->h);
  std::lock_guard<std::mutex> g(pic_lock);
  printf("picture %u %dx%d %016llx\n", pictures, job->w, job->h, (unsigned long long)fnv(px));
  if (++pictures == kPictures) {
    printf("reuse: hits %llu stored %llu checked equal %llu differing %llu; validation errors %llu\n",
           (unsigned long long)ru_rs.hits, (unsigned long long)ru_rs.stored, (unsigned long long)ru_rs.check_ok,
           (unsigned long long)ru_rs.check_bad, (unsigned long long)vk_validation_errors_total());
    printf("build skips %llu\n", (unsigned long long)bind_skips_seen.load());
    fflush(stdout);
    _exit(0);
  }
  return got;
}

struct TitleRun {
  std::vector<std::string> pictures;
  u64 hits = 0, stored = 0, equal = 0, differing = 0, errors = 1, skips = ~0ull;
  std::string output;
};

TitleRun run_title(const char *name, const std::vector<const char *> &settings) {
  const std::string dir = test_dir(std::string("vkframe_reuse_") + name);
  ChildResult r = run_in_child([&] {
    alarm(900);  // a hang ends the child instead of the test run
    child_title_env(KZV_TITLE_VKFRAME_RUN_DIR, dir);
    setenv("KZV_DRAW_CACHE", "1", 1);
    for (const char *s : settings) child_setting(s);
    gfx_present_install();
    chained_job = vk_hooks.present_job;
    vk_hooks.present_job = hash_job;
    char arg0[] = "kzv";
    char *argv[] = {arg0, nullptr};
    rt_main(1, argv);
    printf("the program returned instead of ending through the game\n");
    fflush(stdout);
    _exit(3);
  });
  TitleRun out;
  out.output = r.output;
  EXPECT_EQ(r.exit_code, 0) << name << "\n" << r.output;
  std::istringstream in(r.output);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("picture ", 0) == 0) out.pictures.push_back(line);
    unsigned long long h, s, e, d, v;
    if (sscanf(line.c_str(), "reuse: hits %llu stored %llu checked equal %llu differing %llu; validation errors %llu", &h,
               &s, &e, &d, &v) == 5)
      out.hits = h, out.stored = s, out.equal = e, out.differing = d, out.errors = v;
    unsigned long long k;
    if (sscanf(line.c_str(), "build skips %llu", &k) == 1) out.skips = k;
  }
  EXPECT_EQ(out.pictures.size(), kPictures) << name << "\n" << r.output;
  EXPECT_EQ(out.errors, 0u) << name;
  EXPECT_EQ(r.output.find("vk validation"), std::string::npos) << name << "\n" << r.output;
  return out;
}

TEST(VkframeReuse, CheckModeFindsEveryReplayedRecordingEqual) {
#if defined(__has_feature) && __has_feature(address_sanitizer)
  GTEST_SKIP() << "the program cannot reserve guest memory under the address sanitizer";
#endif
  const TitleRun off = run_title("off", {"KZV_REUSE=0"});
  const TitleRun check = run_title("check", {"KZV_REUSE=check"});
  EXPECT_EQ(off.hits, 0u);
  EXPECT_EQ(check.pictures, off.pictures);
  EXPECT_EQ(check.hits, 0u);
  EXPECT_GT(check.equal, 0u) << check.output;
  EXPECT_EQ(check.differing, 0u) << check.output;
}

// A reused draw binds its stored sets again with the frame's own uniforms: were it to bind the
// sets of the frame it was captured in, the frames' changing uniforms would show from the fourth
// picture on.
TEST(VkframeReuse, ThirtyPicturesEqualWithReuseOnAndOff) {
#if defined(__has_feature) && __has_feature(address_sanitizer)
  GTEST_SKIP() << "the program cannot reserve guest memory under the address sanitizer";
#endif
  const TitleRun off = run_title("off", {"KZV_REUSE=0"});
  const TitleRun on = run_title("on", {"KZV_REUSE=1"});
  EXPECT_EQ(on.pictures, off.pictures) << on.output;
  EXPECT_GT(on.stored, 0u) << on.output;
  EXPECT_GT(on.hits, 0u) << "the frames' draws were never reused\n" << on.output;
}

// A skipped build leaves the descriptors of the draw before bound; had a bind op been missed, the
// pictures would differ, and the check mode, which builds anyway and compares, would end the child.
TEST(VkframeBuildSkip, ThirtyPicturesEqualWithTheSkipOffOnAndChecked) {
#if defined(__has_feature) && __has_feature(address_sanitizer)
  GTEST_SKIP() << "the program cannot reserve guest memory under the address sanitizer";
#endif
  const TitleRun off = run_title("skip_off", {"KZV_BIND_SKIP=0"});
  const TitleRun on = run_title("skip_on", {"KZV_BIND_SKIP=1"});
  const TitleRun check = run_title("skip_check", {"KZV_BIND_SKIP=2"});
  EXPECT_EQ(on.pictures, off.pictures) << on.output;
  EXPECT_EQ(check.pictures, off.pictures) << check.output;
  EXPECT_EQ(off.skips, 0u) << off.output;
  EXPECT_GT(on.skips, 0u) << "no descriptor build was skipped\n" << on.output;
  EXPECT_GT(check.skips, 0u) << "the check mode compared no skipped build\n" << check.output;
}

}  // namespace
