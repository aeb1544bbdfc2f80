// The frame titles replayed serially and in chunks (on 1, 2, 4 and 8 recording threads, with cuts
// inside passes on and off, chunks handed out in reverse) on the software driver with validation:
// every presented picture must be the same bytes as the serial replay's, and so must the game's
// own read-back of its last picture where the title makes one. Each run boots the title in a child
// process, which prints a hash of each picture it presented (and of the read-back) and how many
// submissions went in chunks. Each suite is one entry of the test list and runs its own serial
// reference: one title kind and one group of settings, so that no entry runs long. The small title
// runs to its end; the heavy one stops after its first presents (its whole run is a minute of
// software rendering, and its read-back is overwritten by the frames still under way). The titles
// are the kinds that count no samples passed: a submission with a samples-passed reset or report
// stays serial by rule, so a counting title would leave the chunks nothing to cut.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "core/base/host.h"
#include "core/boot/ldr.h"
#include "core/boot/rt_entry.h"
#include "gfx/present/sc/gfx_present.h"
#include "gfx/vk/device/vk_device.h"
#include "gfx/vk/device/vk_hooks.h"
#include "gfx/vk/exec/par/par_int.h"
#include "tests/support/child.h"
#include "tests/support/title_child.h"
#include "tests/support/vk_image_read.h"

namespace {

std::mutex pics_m;
std::condition_variable pics_cv;
u64 shape_bytes;  // bytes of the last picture presented
std::vector<u64> *pics;
size_t presents;  // presents the child reports
bool stop_early;  // ends the child at that present instead of at the game's exit
u64 (*chained_job)(const PresentJob *);

u64 fnv(const std::vector<u8> &b) {
  u64 h = 1469598103934665603ull;
  for (u8 c : b) h = (h ^ c) * 1099511628211ull;
  return h;
}

// The game's read-back of its last picture (the same size as its pictures), 0 without one.
u64 readback_hash(void) {
  const u64 at = ldr_symbol("kzt_vkframe_readback");
  if (!at || !*reinterpret_cast<const u64 *>(at) || shape_bytes == 0) return 0;
  const u8 *rb = reinterpret_cast<const u8 *>(*reinterpret_cast<const u64 *>(at));
  return fnv(std::vector<u8>(rb, rb + shape_bytes));
}

void report(bool at_exit) {
  std::string line = "par frames:";
  for (u64 h : *pics) {
    char b[24];
    snprintf(b, sizeof b, " %016llx", (unsigned long long)h);
    line += b;
  }
  if (at_exit) {
    char b[40];
    snprintf(b, sizeof b, " read-back %016llx", (unsigned long long)readback_hash());
    line += b;
  }
  printf("%s\npar submissions in chunks %llu, validation errors %lld\npar serial for counting %llu (queue %llu, few %llu, "
         "busy %llu)\n",
         line.c_str(), (unsigned long long)P.n_par, (long long)vk_validation_errors_total(),
         (unsigned long long)(P.n_serial[WHY_REPORT] + P.n_serial[WHY_RESET]),
         (unsigned long long)P.n_serial[WHY_QUEUE], (unsigned long long)P.n_serial[WHY_FEW],
         (unsigned long long)P.n_serial[WHY_BUSY]);
  fflush(stdout);
}

// The game may end while its last presents are still on the present thread: they are waited for
// (for a while), so that both runs compare the same number of pictures.
void report_at_exit(void) {
  std::unique_lock<std::mutex> g(pics_m);
  pics_cv.wait_for(g, std::chrono::seconds(30), [] { return pics->size() >= presents; });
  report(true);
}

u64 capture_job(const PresentJob *job) {
  const u64 got = chained_job(job);
  u64 h = 0;
  if (job->format == VK_FORMAT_R8G8B8A8_UNORM)
    h = fnv(vk_test_read_image(job->image, 0, 0, {(u32)job->w, (u32)job->h, 1}, 4ull * (u32)job->w * (u32)job->h));
  std::lock_guard<std::mutex> g(pics_m);
  shape_bytes = 4ull * (u32)job->w * (u32)job->h;
  pics->push_back(h);
  pics_cv.notify_all();
  if (stop_early && pics->size() == presents) {
    report(false);
    _exit(0);
  }
  return got;
}

struct TitleRun {
  std::string frames;  // the hash line
  unsigned long long chunked = ~0ull;
  unsigned long long for_counting = 0;  // submissions kept serial by a samples-passed reset or report
  std::string output;
};

struct Title {
  const char *name;
  const char *dir;
  size_t presents;                 // presents compared
  bool stop_early;                 // the child ends at that present, not at the game's exit
  bool one_target;                 // its submissions draw to one target: no cut without cuts inside passes
  std::vector<std::string> sizes;  // chunk sizes small enough that the title's submissions are cut
};

const Title kVkframe{"vkframe", KZV_TITLE_VKFRAME_NOCOUNT_DIR, 8, false, true,
                     {"KZV_REPLAY_PAR_DRAWS=4", "KZV_REPLAY_PAR_FIRST=1"}};
// The heavy kind's submissions hold several passes (those its barriers separate and the two over
// the shared depth target), so they are cut between passes even without cuts inside them.
const Title kHeavy{"heavy", KZV_TITLE_VKFRAME_HEAVY_NOCOUNT_DIR, 2, true, false, {}};

TitleRun run_title(const Title &t, const std::string &dir, const std::vector<std::string> &settings) {
  ChildResult r = run_in_child([&] {
    alarm(600);  // a hang ends the child instead of the test run
    child_title_env(t.dir, dir);
    for (const std::string &s : settings) child_setting(s);
    pics = new std::vector<u64>;
    presents = t.presents;
    stop_early = t.stop_early;
    gfx_present_install();
    chained_job = vk_hooks.present_job;
    vk_hooks.present_job = capture_job;
    rt_on_exit(report_at_exit);
    char arg0[] = "kzv";
    char *argv[] = {arg0, nullptr};
    rt_main(1, argv);
    _exit(3);
  });
  TitleRun run;
  run.output = r.output;
  const size_t a = r.output.find("par frames:");
  if (a != std::string::npos) run.frames = r.output.substr(a, r.output.find('\n', a) - a);
  const size_t c = r.output.find("par submissions in chunks ");
  if (c != std::string::npos) run.chunked = strtoull(r.output.c_str() + c + 26, nullptr, 10);
  const size_t q = r.output.find("par serial for counting ");
  if (q != std::string::npos) run.for_counting = strtoull(r.output.c_str() + q + 24, nullptr, 10);
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_NE(r.output.find("validation errors 0"), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("vk validation"), std::string::npos) << r.output;
  return run;
}

// The serial replay's run of a title, once per process (each suite runs in a process of its own).
const TitleRun &serial_run(const Title &t) {
  static std::map<std::string, TitleRun> runs;
  auto it = runs.find(t.name);
  if (it != runs.end()) return it->second;
  return runs[t.name] = run_title(t, test_dir(std::string("par_frame_") + t.name + "_serial"), {"KZV_REPLAY_PAR=0"});
}

struct Mode {
  const char *name;
  std::vector<std::string> settings;
  bool inpass_off = false;
};

void PrintTo(const Mode &m, std::ostream *os) { *os << m.name; }

void expect_serial_pictures(const Title &t, const Mode &m) {
#if defined(__has_feature) && __has_feature(address_sanitizer)
  GTEST_SKIP() << "the program cannot reserve guest memory under the address sanitizer";
#endif
  const TitleRun &serial = serial_run(t);
  ASSERT_EQ(serial.frames.size(), strlen("par frames:") + 17 * t.presents + (t.stop_early ? 0 : 27)) << serial.output;
  EXPECT_EQ(serial.chunked, 0u);

  std::vector<std::string> s = {"KZV_REPLAY_PAR=1", "KZV_REPLAY_PAR_WARM=0"};
  s.insert(s.end(), t.sizes.begin(), t.sizes.end());
  s.insert(s.end(), m.settings.begin(), m.settings.end());
  std::string dir = std::string("par_frame_") + t.name + "_";
  for (const char *c = m.name; *c; ++c) dir += *c == ' ' ? '_' : *c;
  const TitleRun r = run_title(t, test_dir(dir), s);
  EXPECT_EQ(r.frames, serial.frames) << m.name << "\n" << r.output;
  // Nothing kept serial for counting: otherwise the chunk counts below would test the title.
  EXPECT_EQ(r.for_counting, 0u) << m.name << ": the title counts samples passed\n" << r.output;
  if (m.inpass_off && t.one_target)
    EXPECT_EQ(r.chunked, 0u) << m.name << ": a submission of one target was cut\n" << r.output;
  else
    EXPECT_GT(r.chunked, 0u) << m.name << ": no submission went in chunks\n" << r.output;
}

const Mode kFewThreads[] = {
    {"1 thread", {"KZV_REPLAY_PAR_THREADS=1"}},
    {"2 threads", {"KZV_REPLAY_PAR_THREADS=2"}},
};
const Mode kManyThreads[] = {
    {"4 threads", {"KZV_REPLAY_PAR_THREADS=4"}},
    {"8 threads", {"KZV_REPLAY_PAR_THREADS=8"}},
};
const Mode kCuts[] = {
    {"no cuts inside passes", {"KZV_REPLAY_PAR_THREADS=2", "KZV_REPLAY_PAR_INPASS=0"}, true},
    {"reversed", {"KZV_REPLAY_PAR_THREADS=2", "KZV_REPLAY_PAR_ORDER=reverse"}},
};
const Mode kAlone[] = {
    {"replay thread alone", {"KZV_REPLAY_PAR_THREADS=0", "KZV_REPLAY_PAR_ORDER=reverse"}},
};

std::string mode_name(const ::testing::TestParamInfo<Mode> &i) {
  std::string n;
  for (const char *c = i.param.name; *c; ++c) n += isalnum((unsigned char)*c) ? *c : '_';
  return n;
}

class ParVkframeThreads : public ::testing::TestWithParam<Mode> {};
class ParVkframeCuts : public ::testing::TestWithParam<Mode> {};
class ParHeavyFewThreads : public ::testing::TestWithParam<Mode> {};
class ParHeavyManyThreads : public ::testing::TestWithParam<Mode> {};
class ParHeavyCuts : public ::testing::TestWithParam<Mode> {};
class ParHeavyAlone : public ::testing::TestWithParam<Mode> {};

TEST_P(ParVkframeThreads, ChunkedReplayPresentsTheSerialPictures) { expect_serial_pictures(kVkframe, GetParam()); }
TEST_P(ParVkframeCuts, ChunkedReplayPresentsTheSerialPictures) { expect_serial_pictures(kVkframe, GetParam()); }
TEST_P(ParHeavyFewThreads, ChunkedReplayPresentsTheSerialPictures) { expect_serial_pictures(kHeavy, GetParam()); }
TEST_P(ParHeavyManyThreads, ChunkedReplayPresentsTheSerialPictures) { expect_serial_pictures(kHeavy, GetParam()); }
TEST_P(ParHeavyCuts, ChunkedReplayPresentsTheSerialPictures) { expect_serial_pictures(kHeavy, GetParam()); }
TEST_P(ParHeavyAlone, ChunkedReplayPresentsTheSerialPictures) { expect_serial_pictures(kHeavy, GetParam()); }

INSTANTIATE_TEST_SUITE_P(Frame, ParVkframeThreads,
                         ::testing::Values(kFewThreads[0], kFewThreads[1], kManyThreads[0], kManyThreads[1]),
                         mode_name);
INSTANTIATE_TEST_SUITE_P(Frame, ParVkframeCuts, ::testing::Values(kCuts[0], kCuts[1], kAlone[0]), mode_name);
INSTANTIATE_TEST_SUITE_P(Frame, ParHeavyFewThreads, ::testing::ValuesIn(kFewThreads), mode_name);
INSTANTIATE_TEST_SUITE_P(Frame, ParHeavyManyThreads, ::testing::ValuesIn(kManyThreads), mode_name);
INSTANTIATE_TEST_SUITE_P(Frame, ParHeavyCuts, ::testing::ValuesIn(kCuts), mode_name);
INSTANTIATE_TEST_SUITE_P(Frame, ParHeavyAlone, ::testing::ValuesIn(kAlone), mode_name);

}  // namespace
