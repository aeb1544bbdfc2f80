// The race title through the real replay with the motion-vector captures armed, serially and in
// chunks (software driver, validated). A child process boots the title; at each present it reports
// what the captures hold for the frame just finished: the camera (its frame, whether it was a
// cut), whether the picture before the HUD reached the ring and from which pass, the depth
// pre-pass captures after settling (geometry key with its occurrence number, vertex count,
// translation) with their pairing to the frame before, and a hash of the motion vectors the output
// pass makes for the frame. The serial run must show the race as drawn. With chunked recording
// asked for (several workers, in reverse, the two cars in different chunks) the captures decide
// in op order all the same: the same captures, pictures before the HUD and motion vectors.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/boot/rt_entry.h"
#include "gfx/present/mv/mv_dlss_out.h"
#include "gfx/present/mv/mv_int.h"
#include "gfx/present/mv/vk_mv.h"
#include "gfx/present/sc/gfx_present.h"
#include "gfx/vk/device/vk_device.h"
#include "gfx/vk/device/vk_hooks.h"
#include "gfx/vk/exec/par/par_int.h"
#include "gfx/vk/mem/upload/vk_upload.h"
#include "tests/support/child.h"
#include "tests/support/title_child.h"
#include "tests/support/vk_image_read.h"
#include "tests/title/gen/title_gfx.h"

namespace {

u64 (*chained_job)(const PresentJob *);
std::atomic<int> xfb_records{0};
MvSlot prev_slot;  // the settled captures of the frame reported before (present thread only)
u64 prev_frame;

u64 fnv(const std::vector<u8> &b) {
  u64 h = 1469598103934665603ull;
  for (u8 c : b) h = (h ^ c) * 1099511628211ull;
  return h;
}

// One line per present: "race F camz Z cut X ring R caps N", then per capture "cap KEY OCC COUNT X Y
// Z" (the key without its occurrence byte), "pairs P..." when the frame before was reported, "re
// R" and "mv MADE HASH".
void report_frame(void) {
  const MvCam cam = mv_ready_camera();
  if (!cam.frame) {
    printf("race none\n");
    return;
  }
  MvSlot s;
  int ring = 0;
  int post = 0;
  plat_mutex_lock(&g_mv.ml);
  const MvSlot &live = g_mv.slot[cam.frame % MV_SLOTS];
  s.n = live.frame == cam.frame ? live.n : 0;
  s.frame = cam.frame;
  s.used = 0;
  memcpy(s.caps, live.caps, sizeof(MvCap) * (size_t)s.n);
  ring = g_mv.ring_frame[cam.frame % 3] == cam.frame;
  // The picture was taken from the post-processing pass (a B10G11R11 pass of the camera's size
  // without depth after the scene) rather than at the HUD's start.
  post = g_mv.smaa_frame == cam.frame && g_ring.f == VK_FORMAT_B10G11R11_UFLOAT_PACK32;
  plat_mutex_unlock(&g_mv.ml);
  mv_slot_settle(&s);

  std::ostringstream o;
  o << "race " << cam.frame << " camz " << mv_f(cam.r, 220) << " cut " << cam.cut << " ring " << ring << " caps "
    << s.n;
  for (int i = 0; i < s.n; i++) {
    const MvCap &c = s.caps[i];
    char b[128];
    snprintf(b, sizeof b, " cap %014llx %u %u %g %g %g", (unsigned long long)(c.key >> 8), (unsigned)(c.key & 0xFF),
             c.count, (double)c.t[0], (double)c.t[1], (double)c.t[2]);
    o << b;
  }
  static int pairs[MV_CAPS];
  int re = -1;
  if (prev_frame + 1 == cam.frame) {
    mv_pair(&s, &prev_slot, pairs, &re);
    o << " pairs";
    for (int i = 0; i < s.n; i++) o << " " << pairs[i];
  }
  o << " re " << re;
  o << " post " << post;
  prev_slot = s;
  prev_frame = cam.frame;

  // The frame's motion vectors, recorded after the frame's own work and read back.
  const int crop[4] = {0, 0, (int)cam.w, (int)cam.h};
  VkMvFrame fr{};
  VkCommandBuffer cb = vk_upload_begin();
  const int made = vk_mv_frame_inputs(cb, 0, crop, &fr);
  vk_upload_end();
  vk_upload_flush(1);
  u64 h = 0;
  if (made && fr.mv)
    h = fnv(vk_test_read_image(fr.mv, 0, 0, {fr.w, fr.h, 1}, 4ull * fr.w * fr.h));  // R16G16_SFLOAT
  char b[48];
  snprintf(b, sizeof b, " mv %d %016llx", made, (unsigned long long)h);
  o << b;
  printf("%s\n", o.str().c_str());
  fflush(stdout);
}

std::mutex reported_m;
std::condition_variable reported_cv;
unsigned reported;  // presents reported

u64 race_job(const PresentJob *job) {
  const u64 got = chained_job(job);
  report_frame();
  std::lock_guard<std::mutex> g(reported_m);
  reported++;
  reported_cv.notify_all();
  return got;
}

// The game may end while its last presents are still on the present thread: they are waited for
// (for a while), so that every run reports every frame.
void report_at_exit(void) {
  {
    std::unique_lock<std::mutex> g(reported_m);
    reported_cv.wait_for(g, std::chrono::seconds(30), [] { return reported >= TITLE_RACE_FRAMES; });
  }
  printf("race end: captures recorded %d, submissions in chunks %llu, validation errors %lld\n", xfb_records.load(),
         (unsigned long long)P.n_par, (long long)vk_validation_errors_total());
  fflush(stdout);
}

struct RaceRun {
  std::vector<std::string> frames;  // the "race ..." lines
  unsigned long long chunked = ~0ull;
  int records = -1;
  std::string output;
};

RaceRun run_race(const std::string &dir, const std::vector<std::string> &settings, bool real_rerun = false) {
  ChildResult r = run_in_child([&] {
    alarm(600);  // a hang ends the child instead of the test run
    child_title_env(KZV_TITLE_RACE_DIR, dir);
    child_setting("KZV_MV_DEBUG=1");
    for (const std::string &s : settings) child_setting(s);
    gfx_present_install();
    mv_test_reset();
    // Unless asked for, the GPU re-run of a captured draw is stood in for: its bookkeeping runs,
    // nothing is drawn, and every run records the same.
    if (!real_rerun) {
      mv_seams.xfb_ready = [] { return 1; };
      mv_seams.xfb_record = [](const VkMvView *, const VkMvDraw *, u32, u32) {
        xfb_records++;
        return 6;
      };
    }
    chained_job = vk_hooks.present_job;
    vk_hooks.present_job = race_job;
    rt_on_exit(report_at_exit);
    char arg0[] = "kzv";
    char *argv[] = {arg0, nullptr};
    rt_main(1, argv);
    _exit(3);
  });
  RaceRun run;
  run.output = r.output;
  std::istringstream in(r.output);
  for (std::string line; std::getline(in, line);)
    if (line.rfind("race ", 0) == 0 && line.rfind("race end", 0) != 0) run.frames.push_back(line);
  const size_t e = r.output.find("race end: captures recorded ");
  if (e != std::string::npos) {
    run.records = atoi(r.output.c_str() + e + 28);
    const size_t c = r.output.find("submissions in chunks ", e);
    if (c != std::string::npos) run.chunked = strtoull(r.output.c_str() + c + 22, nullptr, 10);
  }
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_NE(r.output.find("validation errors 0"), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("vk validation"), std::string::npos) << r.output;
  return run;
}

const RaceRun &serial_run(void) {
  static RaceRun run = run_race(test_dir("par_race_serial"), {"KZV_REPLAY_PAR=0"});
  return run;
}

// The fields of a frame line.
struct Frame {
  u64 frame = 0;
  float camz = 0;
  int cut = -1, ring = -1, ncaps = -1, re = -2, made = -1;
  int post = -1;
  std::vector<std::string> keys;
  std::vector<unsigned> occ, counts;
  std::vector<std::array<float, 3>> t;
  std::vector<int> pairs;
};

Frame parse(const std::string &line) {
  Frame f;
  std::istringstream in(line);
  std::string w;
  in >> w >> f.frame >> w >> f.camz >> w >> f.cut >> w >> f.ring >> w >> f.ncaps;
  while (in >> w) {
    if (w == "cap") {
      std::string key;
      unsigned occ = 0, count = 0;
      std::array<float, 3> t{};
      in >> key >> occ >> count >> t[0] >> t[1] >> t[2];
      f.keys.push_back(key), f.occ.push_back(occ), f.counts.push_back(count), f.t.push_back(t);
    } else if (w == "pairs") {
      for (int i = 0; i < f.ncaps; i++) {
        int p = -1;
        in >> p;
        f.pairs.push_back(p);
      }
    } else if (w == "post") {
      in >> f.post;
    } else if (w == "re") {
      in >> f.re;
    } else if (w == "mv") {
      in >> f.made;
    }
  }
  return f;
}

// The game frame whose camera a line shows (the camera moves 0.2 along z per frame from -10).
int game_frame(const Frame &f) { return (int)std::lround((f.camz - title_race_cam_z(0)) / 0.2f); }

TEST(ParRaceMv, SerialReplayCapturesTheRace) {
#if defined(__has_feature) && __has_feature(address_sanitizer)
  GTEST_SKIP() << "the program cannot reserve guest memory under the address sanitizer";
#endif
  const RaceRun &r = serial_run();
  // The settings are read at the first present: the captures start with the game's second frame.
  ASSERT_EQ(r.frames.size(), TITLE_RACE_FRAMES) << r.output;
  EXPECT_EQ(r.frames[0], "race none");
  EXPECT_EQ(r.chunked, 0u);
  EXPECT_EQ(r.records, 2 * ((int)TITLE_RACE_FRAMES - 1)) << r.output;
  int swaps = 0, made = 0;
  for (size_t i = 1; i < r.frames.size(); i++) {
    SCOPED_TRACE(r.frames[i]);
    const Frame f = parse(r.frames[i]);
    made += f.made == 1;
    const int k = game_frame(f);
    EXPECT_EQ(k, (int)i) << "the camera of every frame, in order";
    EXPECT_EQ(f.cut, i == 1 ? 1 : 0) << "a camera moving a little is no cut (the first one has no history)";
    EXPECT_EQ(f.ring, 1) << "the picture before the HUD is taken at the end of the post pass";
    EXPECT_EQ(f.post, 1) << "taken from the post pass, a B10G11R11 picture";
    ASSERT_EQ(f.ncaps, 2);
    // Nearer car first, both of one geometry: occurrences 0 and 1 in op order.
    float a[3], b[3];
    title_race_car((unsigned)k, 0, a);
    title_race_car((unsigned)k, 1, b);
    const int first = a[2] <= b[2] ? 0 : 1;
    ASSERT_EQ(f.keys.size(), 2u);
    EXPECT_EQ(f.keys[0], f.keys[1]);
    EXPECT_EQ(f.occ[0], 0u);
    EXPECT_EQ(f.occ[1], 1u);
    for (int c = 0; c < 2; c++) {
      float t[3];
      title_race_car((unsigned)k, c == 0 ? first : 1 - first, t);
      EXPECT_EQ(f.counts[(size_t)c], 6u);
      for (int j = 0; j < 3; j++) EXPECT_FLOAT_EQ(f.t[(size_t)c][(size_t)j], t[j]) << "capture " << c;
    }
    if (i == 1) {
      EXPECT_TRUE(f.pairs.empty());
      continue;
    }
    // Each capture paired with the same car of the frame before (cars keep their lanes in x).
    const Frame p = parse(r.frames[i - 1]);
    ASSERT_EQ(f.pairs.size(), 2u);
    for (int c = 0; c < 2; c++) {
      ASSERT_GE(f.pairs[(size_t)c], 0);
      EXPECT_EQ(p.t[(size_t)f.pairs[(size_t)c]][0], f.t[(size_t)c][0]) << "capture " << c;
    }
    const bool swapped = (unsigned)k == TITLE_RACE_SWAP_FRAME;
    EXPECT_EQ(f.re, swapped ? 2 : 0) << "pairings that differ from the in-order candidate";
    swaps += f.re > 0;
  }
  EXPECT_EQ(swaps, 1);
  EXPECT_EQ(made, (int)TITLE_RACE_FRAMES - 1) << "motion vectors for every frame captured";
}

// A frame line without its motion-vector hash: the camera, captures and pairings.
std::string without_mv(const std::string &line) {
  const size_t m = line.find(" mv ");
  return m == std::string::npos ? line : line.substr(0, m) + line.substr(m, 6);
}

// The transform-feedback re-run itself on the title's pre-pass: the same captures and pairings as
// with the stand-in, the object motion turned on once, no validation message, and motion vectors
// made for every frame.
TEST(ParRaceMv, TheRealReRunCapturesTheSameCars) {
#if defined(__has_feature) && __has_feature(address_sanitizer)
  GTEST_SKIP() << "the program cannot reserve guest memory under the address sanitizer";
#endif
  const RaceRun &serial = serial_run();
  ASSERT_EQ(serial.frames.size(), TITLE_RACE_FRAMES) << serial.output;
  const RaceRun r = run_race(test_dir("par_race_real"), {"KZV_REPLAY_PAR=0"}, true);
  ASSERT_EQ(r.frames.size(), serial.frames.size()) << r.output;
  for (size_t i = 0; i < r.frames.size(); i++) EXPECT_EQ(without_mv(r.frames[i]), without_mv(serial.frames[i]));
  EXPECT_NE(r.output.find("mv: object motion on (transform feedback of the depth pre-pass)"), std::string::npos)
      << r.output;
}

struct Mode {
  const char *name;
  std::vector<std::string> settings;
};

RaceRun chunked_run(const Mode &m) {
  std::vector<std::string> s = {"KZV_REPLAY_PAR=1", "KZV_REPLAY_PAR_WARM=0", "KZV_REPLAY_PAR_DRAWS=1",
                                "KZV_REPLAY_PAR_FIRST=1"};
  s.insert(s.end(), m.settings.begin(), m.settings.end());
  std::string dir = "par_race_";
  for (const char *c = m.name; *c; ++c) dir += isalnum((unsigned char)*c) ? *c : '_';
  RaceRun r = run_race(test_dir(dir), s);
  // The passes of a frame are decided from what the passes before them showed: workers arriving
  // out of op order would decide otherwise, so chunks stand aside while the captures are on.
  EXPECT_NE(r.output.find("vk: chunked recording stands aside while the motion-vector captures are on"),
            std::string::npos)
      << r.output;
  return r;
}

class ParRaceMvChunked : public ::testing::TestWithParam<Mode> {};

TEST_P(ParRaceMvChunked, GivesTheSerialCapturesAndMotionVectors) {
#if defined(__has_feature) && __has_feature(address_sanitizer)
  GTEST_SKIP() << "the program cannot reserve guest memory under the address sanitizer";
#endif
  const RaceRun &serial = serial_run();
  ASSERT_EQ(serial.frames.size(), TITLE_RACE_FRAMES) << serial.output;
  const RaceRun r = chunked_run(GetParam());
  EXPECT_EQ(r.records, serial.records);
  ASSERT_EQ(r.frames.size(), serial.frames.size()) << r.output;
  for (size_t i = 0; i < r.frames.size(); i++) EXPECT_EQ(r.frames[i], serial.frames[i]) << "frame line " << i;
}

std::string mode_name(const ::testing::TestParamInfo<Mode> &i) {
  std::string n;
  for (const char *c = i.param.name; *c; ++c) n += isalnum((unsigned char)*c) ? *c : '_';
  return n;
}

INSTANTIATE_TEST_SUITE_P(Race, ParRaceMvChunked,
                         ::testing::Values(Mode{"4 threads", {"KZV_REPLAY_PAR_THREADS=4"}},
                                           Mode{"4 threads reversed",
                                                {"KZV_REPLAY_PAR_THREADS=4", "KZV_REPLAY_PAR_ORDER=reverse"}},
                                           Mode{"replay thread alone reversed",
                                                {"KZV_REPLAY_PAR_THREADS=0", "KZV_REPLAY_PAR_ORDER=reverse"}},
                                           // A cut between the two cars of the pre-pass, the later
                                           // chunk recorded first: the captures arrive swapped.
                                           Mode{"cars in two chunks reversed",
                                                {"KZV_REPLAY_PAR_THREADS=0", "KZV_REPLAY_PAR_ORDER=reverse",
                                                 "KZV_REPLAY_PAR_CUT=1"}}),
                         mode_name);

}  // namespace
