// Captures of the endless frame title on the Vulkan back end (the software driver, validated):
// started at a present number or by a scripted control command, written with the starting state
// and one record per call, a reference picture per captured frame, and the end of the run after
// the last of them (or, asked to keep going, the run going on to its own end); replayed without
// the game, each present gives the reference picture again.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "gfx/cap/cap.h"
#include "tests/support/child.h"
#include "tests/support/png_read.h"

namespace {

// The endless title that also renders a texture once, before any capture, and makes and frees a
// pool and a texture slot every frame.
const std::string kTitle = KZV_TITLE_VKFRAME_CHURN_DIR;

std::vector<std::string> env_for(const std::string &dir) {
  return {"KZV_GAME_DIR=" + kTitle, "KZV_PROFILE_DIR=" + dir + "/profile", "KZV_NO_LAUNCHER=1", "KZV_GPU=vulkan",
          "KZV_VK_VALIDATION=1", "KZV_CAPTURE=1"};
}

struct Capture {
  CapMeta meta = {};
  std::map<u32, int> count;
  std::map<u32, int> later;  // records after the first present: the later captured frames'
  std::vector<u64> frames;
};

Capture read_capture(const std::string &dir) {
  Capture c;
  CapIn *in = cap_in_open((dir + "/capture.zst").c_str());
  EXPECT_NE(in, nullptr) << dir;
  if (!in) return c;
  CapHdr h;
  bool presented = false;
  while (cap_in_next(in, &h)) {
    c.count[h.type]++;
    if (presented) c.later[h.type]++;
    presented = presented || h.type == CAP_PRESENT;
    if (h.type == CAP_META) cap_in_read(in, &c.meta, sizeof c.meta);
    if (h.type == CAP_FRAME) {
      u64 f;
      cap_in_read(in, &f, sizeof f);
      c.frames.push_back(f);
    }
  }
  cap_in_close(in);
  return c;
}

// Each reference picture shows the texture the title rendered in its first frame: its clear
// colour at texel (0, 0), its square's at (8, 8) (16 texels over 176 pixels from (770, 44)).
void expect_references(const std::string &dir, u64 first, u64 n) {
  for (u64 f = first; f < first + n; f++) {
    const Png p = read_png(dir + "/ref/f-f" + std::to_string(f) + ".png");
    EXPECT_EQ(p.fault, "") << f;
    ASSERT_EQ(p.w, 1280u);
    ASSERT_EQ(p.h, 720u);
    const auto rgb = [&](u32 x, u32 y) {
      const u8 *q = &p.rgba[4 * ((size_t)y * p.w + x)];
      return std::vector<int>{q[0], q[1], q[2]};
    };
    EXPECT_EQ(rgb(775, 49), (std::vector<int>{60, 200, 120})) << f;
    EXPECT_EQ(rgb(863, 137), (std::vector<int>{20, 220, 220})) << f;
  }
}

// Replays the capture in a process of its own: each present's picture has exactly the colour
// bytes of the reference shot of the same present (the replay's alpha is 255).
std::string expect_replay_matches(const std::string &dir, const std::string &cap, u64 first, u64 n,
                                  const std::vector<std::string> &more = {}) {
  std::vector<std::string> env = env_for(dir);
  env.insert(env.end(), more.begin(), more.end());
  const ChildResult r = run_kzv({"--replay", cap}, env);
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(r.output.find("vk validation"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("cap: replay of " + cap + ": " + std::to_string(n) + " frames from present " +
                          std::to_string(first) + ", tag serial\n"),
            std::string::npos)
      << r.output;
  EXPECT_NE(r.output.find(" submits replayed in "), std::string::npos) << r.output;
  EXPECT_NE(r.output.find(std::to_string(n) + " presents, 0 validation errors, total "), std::string::npos) << r.output;
  for (u64 f = first; f < first + n; f++) {
    const std::string name = (f == first ? "warm" : "serial") + std::string("-f") + std::to_string(f) + ".png";
    const Png got = read_png(cap + "/out/" + name), want = read_png(cap + "/ref/f-f" + std::to_string(f) + ".png");
    EXPECT_EQ(got.fault, "") << name;
    EXPECT_EQ(want.fault, "") << f;
    if (got.w != want.w || got.h != want.h || got.rgba.size() != want.rgba.size()) {
      ADD_FAILURE() << name << ": " << got.w << "x" << got.h << " against " << want.w << "x" << want.h;
      continue;
    }
    size_t differ = 0, alpha = 0;
    for (size_t i = 0; i < got.rgba.size(); i += 4) {
      differ += memcmp(&got.rgba[i], &want.rgba[i], 3) != 0;
      alpha += got.rgba[i + 3] != 255;
    }
    EXPECT_EQ(differ, 0u) << name << ": pixels whose colour differs from the reference";
    EXPECT_EQ(alpha, 0u) << name;
  }
  return r.output;
}

TEST(CapTitle, CaptureAtAPresentEndsTheRunAfterItsLastReferencePicture) {
#if defined(__has_feature) && __has_feature(address_sanitizer)
  GTEST_SKIP() << "the program cannot reserve guest memory under the address sanitizer";
#endif
  const std::string dir = test_dir("cap_title_at"), cap = dir + "/cap";
  std::vector<std::string> env = env_for(dir);
  env.insert(env.end(), {"KZV_CAPTURE_AT=10", "KZV_CAPTURE_FRAMES=5", "KZV_CAPTURE_DIR=" + cap});
  const ChildResult r = run_kzv({}, env);
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(r.output.find("vk validation"), std::string::npos) << r.output;
  const std::string lines[] = {
      "cap: back end wrapped for a capture (KZV_CAPTURE); starts at KZV_CAPTURE_AT\n",
      "cap: capture of 5 frames from present 10 into " + cap + "/capture.zst: snapshot ",
      "boot: shot " + cap + "/ref/f-f13.png (1280x720)\n",
      "cap: capture done at present 14: ",
      "cap: run ends (KZV_CAPTURE_EXIT=0 keeps it going)\n",
      "boot: shot " + cap + "/ref/f-f14.png (1280x720)\n",
      "boot: frames 14 presented",
  };
  size_t at = 0;
  for (const std::string &l : lines) {
    const size_t p = r.output.find(l, at);
    ASSERT_NE(p, std::string::npos) << l << "\n" << r.output;
    at = p + l.size();
  }
  expect_references(cap, 10, 5);
  const Capture c = read_capture(cap);
  EXPECT_EQ(c.meta.magic, CAP_MAGIC);
  EXPECT_EQ(c.meta.first_frame, 10u);
  EXPECT_EQ(c.meta.frames, 5u);
  EXPECT_EQ(c.frames, (std::vector<u64>{10, 11, 12, 13, 14}));
  EXPECT_EQ(c.count.at(CAP_META), 1);
  EXPECT_EQ(c.count.at(CAP_PRESENT), 5);
  for (u32 t : {CAP_MEM, CAP_POOL_INIT, CAP_TEXREG, CAP_SUBMIT, CAP_WTEX}) EXPECT_TRUE(c.count.count(t)) << t;
  // Each later frame frees a pool and releases a texture made two frames before, makes and
  // registers new ones and writes their texels, and changes memory (the deltas).
  for (u32 t : {CAP_POOL_FINI, CAP_TEXREL, CAP_POOL_INIT, CAP_TEXREG, CAP_WTEX, CAP_MEM, CAP_SUBMIT})
    EXPECT_GE(c.later.count(t) ? c.later.at(t) : 0, 4) << t;
  expect_replay_matches(dir, cap, 10, 5);

  // Timed per pass and per program pair, the replay still gives the same pictures, without a
  // validation error, and ends with the timing's report over its frames.
  std::filesystem::remove_all(cap + "/out");
  const std::string out = expect_replay_matches(dir, cap, 10, 5, {"KZV_PASS_TIMING=draw"});
  for (const char *l : {"vk: KZV_PASS_TIMING: GPU time by render pass size and program pair every 600 presents\n",
                        "vk: GPU ms per frame by pass size and compute program at frame 14 (all ",
                        "; 1280x720 ", "vk: GPU ms per frame by program pair at frame 14: ", "vk: pair "})
    EXPECT_NE(out.find(l), std::string::npos) << l << "\n" << out;
}

// Asked for by the control pipe (here the sequence watch's scripted command) with the run told to
// keep going: the sequence watch's timed exit waits for the capture, then ends the run.
TEST(CapTitle, ControlCommandCaptureWhileTheGameRunsOn) {
#if defined(__has_feature) && __has_feature(address_sanitizer)
  GTEST_SKIP() << "the program cannot reserve guest memory under the address sanitizer";
#endif
  const std::string dir = test_dir("cap_title_ctl"), cap = dir + "/cap";
  std::vector<std::string> env = env_for(dir);
  env.insert(env.end(), {"KZV_CAPTURE_EXIT=0", "KZV_SEQ_NODES=" + kTitle + "/seq_nodes-180.tsv", "KZV_SEQ_WATCH=1",
                         "KZV_SEQ_UNTIL=ReadyRace", "KZV_SEQ_EXIT=1", "KZV_SEQ_CTL=1:capture " + cap + " 3"});
  const ChildResult r = run_kzv({}, env);
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(r.output.find("vk validation"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("cap: back end wrapped for a capture (KZV_CAPTURE); waits for ctl capture\n"), std::string::npos)
      << r.output;
  EXPECT_NE(r.output.find("ctl: capture " + cap + " (3 frames) queued at frame "), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("cap: run ends"), std::string::npos) << r.output;
  const size_t done = r.output.find("cap: capture done at present ");
  const size_t exit = r.output.find("seq: KZV_SEQ_EXIT: ");
  ASSERT_NE(done, std::string::npos) << r.output;
  ASSERT_NE(exit, std::string::npos) << r.output;
  EXPECT_LT(done, exit) << "the timed exit waits for the capture";
  const Capture c = read_capture(cap);
  ASSERT_EQ(c.meta.frames, 3u);
  ASSERT_EQ(c.frames.size(), 3u);
  EXPECT_EQ(c.frames[0], c.meta.first_frame);
  expect_references(cap, c.meta.first_frame, 3);
  expect_replay_matches(dir, cap, c.meta.first_frame, 3);
}

}  // namespace
