// The profiler and the capture-tool hook in runs of the prof title (60 frames, then it ends) through
// the whole program: the hook reached through the back end's own calls (before the Vulkan
// instance, after each present), and the profile written when the game ends.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/plat_types.h"
#include "tests/support/child.h"

namespace {

// A file that cannot be opened gives an empty list, so callers check the size before they index
// into it.
std::vector<std::string> lines_of(const std::string &path) {
  std::vector<std::string> out;
  std::ifstream f(path);
  std::string l;
  while (std::getline(f, l)) out.push_back(l);
  return out;
}

int count_prefix(const std::vector<std::string> &lines, const std::string &prefix) {
  int n = 0;
  // rfind with position 0 can match only at the start of the line, which makes it a prefix test.
  for (const std::string &l : lines) n += l.rfind(prefix, 0) == 0;
  return n;
}

// A whole run of the prof title, which ends by itself after its frames whatever the machine's speed.
ChildResult title_run(const std::string &dir, std::vector<std::string> env) {
  // The validation layer is on in these runs, which is what lets the tests search the output for
  // its messages.
  env.insert(env.end(), {"KZV_GAME_DIR=" KZV_TITLE_PROF_DIR, "KZV_PROFILE_DIR=" + dir, "KZV_NO_LAUNCHER=1",
                         "KZV_GPU=vulkan", "KZV_VK_VALIDATION=1"});
  return run_kzv({}, env);
}

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
// This has to be a macro: GTEST_SKIP returns from the function it stands in, so inside a helper it
// would leave only the helper and the test would run on.
#define SKIP_UNDER_ASAN() GTEST_SKIP() << "the program cannot reserve guest memory under the address sanitizer"
#endif
#endif
#ifndef SKIP_UNDER_ASAN
#define SKIP_UNDER_ASAN() (void)0
#endif

TEST(DiagTitle, TheCaptureHookCapturesTheListedFramesThroughTheBackEnd) {
  SKIP_UNDER_ASAN();
  const std::string dir = test_dir("diag_rdoc");
  const std::string calls = dir + "/calls.txt";
  // The fake library takes its settings from the environment too: where to log the calls it
  // receives, and how long a capture path to report.
  const ChildResult r = title_run(dir, {"KZV_RDOC=4,8", "KZV_RDOC_DLL=" KZV_FAKERDOC_LIB, "KZV_RDOC_DIR=" + dir + "/caps",
                                        "FAKERDOC_LOG=" + calls, "FAKERDOC_PATH_LEN=1100"});
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(r.output.find("vk validation"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("rdoc: ready, 2 frame(s), captures "), std::string::npos) << r.output;
  // Both listed frames must appear as started and as captured; the call counts further down then
  // show that no other frame was captured.
  for (const char *f : {"4", "8"}) {
    EXPECT_NE(r.output.find(std::string("rdoc: capture of frame ") + f + " started\n"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find(std::string("rdoc: frame ") + f + " captured: "), std::string::npos) << r.output;
  }
  EXPECT_EQ(r.output.find("capture failed"), std::string::npos) << r.output;
  const std::vector<std::string> got = lines_of(calls);
  ASSERT_FALSE(got.empty());
  // The API request has to be the first call, since the capture functions are reached through the
  // table it hands out.
  EXPECT_EQ(got[0], "RENDERDOC_GetAPI 10401");
  EXPECT_EQ(count_prefix(got, "StartFrameCapture"), 2);
  EXPECT_EQ(count_prefix(got, "EndFrameCapture"), 2);
  EXPECT_EQ(count_prefix(got, "GetCapture 1 path 1101"), 1) << "a path longer than 1 KiB";
  EXPECT_TRUE(std::filesystem::is_directory(dir + "/caps"));
}

// A capture library that cannot be loaded costs one message and nothing else: the game still ends
// with exit code 0, and no capture line appears although frame 10 lies within the run's 60 frames.
TEST(DiagTitle, WithoutTheCaptureToolTheGameRunsAsUsual) {
  SKIP_UNDER_ASAN();
  const std::string dir = test_dir("diag_rdoc_absent");
  const ChildResult r = title_run(dir, {"KZV_RDOC=10", "KZV_RDOC_DLL="});
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_NE(r.output.find("rdoc: cannot load librenderdoc.so; set KZV_RDOC_DLL\n"), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("rdoc: capture"), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("vk validation"), std::string::npos) << r.output;
}

TEST(DiagTitle, TheProfileAndSlowFrameFilesAreWrittenWhenTheGameEnds) {
  SKIP_UNDER_ASAN();
  const std::string dir = test_dir("diag_prof");
  const std::string out = dir + "/profile.txt";
  // Every present of a software-rendered run with its burn takes more than a millisecond: each is
  // slow, and the files stop at 64.
  const ChildResult r = title_run(dir, {"KZV_PROFILE=" + out, "KZV_PROFILE_SLOW=1"});
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_NE(r.output.find("prof: slow frame "), std::string::npos) << r.output;
  EXPECT_NE(r.output.find(" -> " + out + "\n"), std::string::npos) << r.output;
  const std::vector<std::string> prof = lines_of(out);
  // The fixed positions read below, here and in the slow-frame file, depend on this size check; it
  // is an ASSERT so that a short file ends the test before the indexing.
  ASSERT_GE(prof.size(), 5u) << r.output;
  EXPECT_EQ(prof[0], "kzv-prof 1");
  EXPECT_EQ(prof[2], "period_us 1000");
  bool game_module = false;
  for (const std::string &l : prof) game_module |= l.rfind("module ", 0) == 0 && l.find("kzvgame.so") != std::string::npos;
  EXPECT_TRUE(game_module) << "the game code library is among the modules";
  int main_role = 0;
  for (const std::string &l : prof) {
    // A rip line holds a hexadecimal address, a sample count and a thread role. The counts of role
    // 1 are added up, so one address sampled 12 times weighs as much as 12 addresses sampled once.
    unsigned long long a, n;
    unsigned role;
    if (sscanf(l.c_str(), "rip %llx %llu %u", &a, &n, &role) == 3 && role == 1) main_role += (int)n;
  }
  EXPECT_GT(main_role, 10) << "samples of the guest main thread";
  EXPECT_GT(count_prefix(prof, "stack "), 0);

  int slow_files = 0;
  std::string one;
  for (const auto &e : std::filesystem::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    // Slow-frame files are named after the profile with .f and the frame number added, as in
    // profile.txt.f41. Directory order is unspecified, so the one kept for a closer look may be
    // any of them.
    if (name.rfind("profile.txt.f", 0) == 0) {
      ++slow_files;
      one = e.path().string();
    }
  }
  EXPECT_GE(slow_files, 1);
  EXPECT_LE(slow_files, 64);
  const std::vector<std::string> slow = lines_of(one);
  ASSERT_GE(slow.size(), 5u);
  unsigned long long frame;
  double ms;
  EXPECT_EQ(sscanf(slow[3].c_str(), "frame %llu interval_ms %lf", &frame, &ms), 2) << slow[3];
  unsigned main_tid = 0, render_tid = 0, replay_tid = 0;
  // All three thread ids must parse, but the replay id may be 0; the main and render threads have
  // to be named.
  EXPECT_EQ(sscanf(slow[4].c_str(), "main %u render %u replay %u", &main_tid, &render_tid, &replay_tid), 3) << slow[4];
  EXPECT_NE(main_tid, 0u);
  EXPECT_NE(render_tid, 0u);
}

}  // namespace

namespace {

// A half-open address range, lo included and hi not. Both stay 0 when the symbol was not found,
// which the caller catches by requiring lo < hi.
struct Symbol {
  u64 lo = 0, hi = 0;
};

// Where a function of the game code library lies once loaded at base, from its symbol table.
Symbol symbol(const std::string &lib, u64 base, const std::string &name) {
  // The -S option adds the size column, without which the end of the function would be unknown.
  const ChildResult nm = run_program("/usr/bin/nm", {"-S", "--defined-only", lib});
  std::istringstream in(nm.output);
  std::string line;
  while (std::getline(in, line)) {
    unsigned long long value, size;
    char kind;
    char sym[256];
    if (sscanf(line.c_str(), "%llx %llx %c %255s", &value, &size, &kind, sym) == 4 && name == sym)
      return {base + value, base + value + size};
  }
  return {};
}

// Follows one known hot function through the profile: its address range comes from the library's
// symbols and the load address in the module list, then the top sample, the call stacks and the
// slow frame's own file are held against that range.
TEST(DiagTitle, TheBurnFunctionTopsTheMainThreadAndTheSlowPresentGetsItsFile) {
  SKIP_UNDER_ASAN();
  const std::string dir = test_dir("diag_prof_burn");
  const std::string out = dir + "/profile.txt";
  const ChildResult r = title_run(dir, {"KZV_PROFILE=" + out, "KZV_PROFILE_SLOW=150"});
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(r.output.find("vk validation"), std::string::npos) << r.output;
  const std::vector<std::string> prof = lines_of(out);
  ASSERT_GE(prof.size(), 5u) << r.output;

  const std::string lib = std::string(KZV_TITLE_PROF_DIR) + "/kzvgame.so";
  u64 base = 0;
  for (const std::string &l : prof) {
    unsigned long long b, size;
    char path[4096];
    std::error_code ec;
    // The comparison is by file identity, so a differently spelled path or a symbolic link still
    // matches. The error-code overload keeps a module name that is no file on disk from throwing.
    if (sscanf(l.c_str(), "module %llx %llx %4095s", &b, &size, path) == 3 && std::filesystem::equivalent(path, lib, ec))
      base = b;
  }
  ASSERT_NE(base, 0u) << "the game code library is among the modules";
  const Symbol burn = symbol(lib, base, "kzt_prof_burn"), caller = symbol(lib, base, "kzt_prof_frame");
  ASSERT_LT(burn.lo, burn.hi);
  ASSERT_LT(caller.lo, caller.hi);

  // The first role 1 line is enough, because the profile lists the most sampled addresses first.
  unsigned long long top = 0;
  for (const std::string &l : prof) {
    unsigned long long a, n;
    unsigned role;
    if (sscanf(l.c_str(), "rip %llx %llu %u", &a, &n, &role) == 3 && role == 1) {
      top = a;  // most frequent first
      break;
    }
  }
  EXPECT_TRUE(top >= burn.lo && top < burn.hi) << std::hex << top << " not in " << burn.lo << "-" << burn.hi;

  u64 in_burn = 0, reaching_caller = 0;
  for (const std::string &l : prof) {
    std::istringstream ls(l);
    std::string word;
    u64 n, first, second = 0;
    // The count is decimal and the addresses hexadecimal, so std::hex is set only after n was
    // read; it then stays in force for the second address.
    if (!(ls >> word >> n) || word != "stack" || !(ls >> std::hex >> first)) continue;
    if (first < burn.lo || first >= burn.hi) continue;
    in_burn += n;
    // The second address is the calling frame. A stack of one address leaves second at 0 and
    // counts in in_burn alone.
    if (ls >> second && second >= caller.lo && second < caller.hi) reaching_caller += n;
  }
  EXPECT_GT(in_burn, 100u);
  // Integer arithmetic: with 200 samples in the burn, more than 180 must show the caller next.
  EXPECT_GT(reaching_caller, in_burn * 9 / 10) << "stacks in the burn function go on in its caller";

  // Present 41 follows the frame that burned ten times over.
  const std::vector<std::string> slow = lines_of(out + ".f41");
  ASSERT_GE(slow.size(), 5u) << r.output;
  unsigned long long frame = 0;
  double ms = 0;
  ASSERT_EQ(sscanf(slow[3].c_str(), "frame %llu interval_ms %lf", &frame, &ms), 2) << slow[3];
  EXPECT_EQ(frame, 41u);
  EXPECT_GE(ms, 150.0);
  int burning = 0;
  for (const std::string &l : slow) {
    unsigned long long tid, a;
    double at;
    char rest[32];
    // Three fields are enough for a match: the text after the first address is absent when the
    // stack has one entry.
    if (sscanf(l.c_str(), "tstack %llu %lf %llx%31s", &tid, &at, &a, rest) >= 3 && a >= burn.lo && a < burn.hi) ++burning;
  }
  EXPECT_GT(burning, 50) << "the slow present's file holds the burn";
}

}  // namespace
