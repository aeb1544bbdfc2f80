// The capture-tool hook against a stand-in library that records every call: the list of frames,
// the options and file template it sets, captures that start and end at the listed presents,
// capture paths of any length, and each way it can fail while the game runs on.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/diag/rdoc.h"
#include "core/diag/rdoc_int.h"
#include "tests/support/child.h"

namespace {

// Reading goes from left to right and stops at the first item that is not a plain number ended by
// a comma or by the end of the text, keeping what came before: "7,x,9" gives {7}, and the empty
// item in "5,,6" ends the list at {5}. A sign or a leading space ends it too, one trailing comma
// does no harm, and a repeated number is kept twice.
TEST(RdocTargets, CommaSeparatedNumbersUpToTheFirstOtherText) {
  struct Case {
    const char *v;
    std::vector<u64> want;
  } cases[] = {
      {"100,200", {100, 200}},
      {"100;200", {100}},
      {"7,x,9", {7}},
      {"1,2,", {1, 2}},
      {"5,,6", {5}},
      {"3,3", {3, 3}},
      {"abc", {}},
      {"-1", {}},
      {" 4", {}},
      {"", {}},
      {"18446744073709551615", {18446744073709551615ull}},
      {"18446744073709551616", {}},  // does not fit
  };
  for (const Case &c : cases) {
    u64 out[RDOC_MAX_TARGETS] = {};
    const int n = rdoc_parse_targets(c.v, out);
    // The vector is built from the first n entries, so a wrong count fails here just as a wrong
    // value does.
    EXPECT_EQ(std::vector<u64>(out, out + n), c.want) << c.v;
  }
  std::string many;
  // Six numbers more than the array holds: the count must stop at the capacity. As the numbers
  // start at 1, the last slot then holds RDOC_MAX_TARGETS itself.
  for (int i = 1; i <= RDOC_MAX_TARGETS + 6; ++i) many += std::to_string(i) + ",";
  u64 out[RDOC_MAX_TARGETS] = {};
  EXPECT_EQ(rdoc_parse_targets(many.c_str(), out), RDOC_MAX_TARGETS);
  EXPECT_EQ(out[RDOC_MAX_TARGETS - 1], (u64)RDOC_MAX_TARGETS);
}

std::vector<std::string> read_lines(const std::string &path) {
  std::vector<std::string> out;
  std::ifstream f(path);
  std::string l;
  while (std::getline(f, l)) out.push_back(l);
  return out;
}

// The stream is closed on return, so the line is in the file before the next hook call. The
// library writes to the same file, and this keeps its lines and the test's marks in their true
// order.
void append(const std::string &path, const std::string &line) {
  std::ofstream f(path, std::ios::app);
  f << line << "\n";
}

struct HookRun {
  ChildResult child;
  std::vector<std::string> calls;  // the library's record, with "present N" before each present
  std::string dir;
};

// Runs the hook in a child: init, then presents 1 to last, with the settings given.
HookRun run_hook(const std::string &name, const std::vector<std::pair<std::string, std::string>> &env, u64 last) {
  HookRun r;
  r.dir = test_dir(name);
  const std::string log = r.dir + "/calls.txt";
  r.child = run_in_child([&] {
    // Keys set in the shell that runs the tests would leak into the child. They go first, so that
    // a case that leaves a key out really runs without it.
    for (const char *k : {"KZV_RDOC", "KZV_RDOC_DLL", "KZV_RDOC_DIR", "FAKERDOC_API", "FAKERDOC_PATH_LEN",
                          "FAKERDOC_NO_CAPTURE"})
      unsetenv(k);
    setenv("FAKERDOC_LOG", log.c_str(), 1);
    setenv("KZV_RDOC_DIR", (r.dir + "/captures").c_str(), 1);
    // The case's own settings come last and win over the defaults above.
    for (const auto &[k, v] : env) setenv(k.c_str(), v.c_str(), 1);
    rdoc_init();
    // This line splits the record: what stands before it was called by rdoc_init, what follows
    // came from presents.
    append(log, std::string("active ") + (rdoc_active() ? "1" : "0"));
    for (u64 f = 1; f <= last; ++f) {
      // The mark is written before the hook runs, so the calls made for present f stand right
      // after "present f".
      append(log, "present " + std::to_string(f));
      rdoc_after_present(f);
    }
  });
  r.calls = read_lines(log);
  return r;
}

// The record without the present marks that no call followed.
std::vector<std::string> calls_only(const std::vector<std::string> &calls) {
  std::vector<std::string> out;
  for (size_t i = 0; i < calls.size(); ++i) {
    const bool mark = calls[i].rfind("present ", 0) == 0;
    // In "present 98", "present 99", "StartFrameCapture" the first mark goes and the second stays.
    // A mark at the very end has no line after it and goes too; the "active" line is no mark and
    // stays.
    const bool next_is_call = i + 1 < calls.size() && calls[i + 1].rfind("present ", 0) != 0;
    if (!mark || next_is_call) out.push_back(calls[i]);
  }
  return out;
}

std::string path_of(const std::string &tmpl, unsigned i, size_t len) {
  std::string p = tmpl + "_capture" + std::to_string(i) + "_";
  while (p.size() < len) p += 'p';
  return p;
}

TEST(Rdoc, CapturesTheFramesAfterTheListedPresentsWithOptionsTemplateAndLongPaths) {
  const HookRun r = run_hook("rdoc_two", {{"KZV_RDOC", "100,200"}, {"KZV_RDOC_DLL", KZV_FAKERDOC_LIB},
                                      {"FAKERDOC_PATH_LEN", "1500"}}, 205);
  ASSERT_EQ(r.child.exit_code, 0) << r.child.output;
  // canonical() throws on a path that does not exist, and run_hook only names this folder, so the
  // run itself must have made it. The hook's log and template are compared with the resolved
  // absolute path.
  const std::string caps = std::filesystem::canonical(r.dir + "/captures").string();
  const std::string tmpl = caps + "/kzv";
  // Frame 100 is what lies between presents 99 and 100, so the capture starts after the first and
  // ends after the second. The path is asked for twice, first for its length and then for its
  // text; 1501 is the 1500 characters and the ending zero. The index asked for is the count less
  // one: 0 of 1, then 1 of 2.
  const std::vector<std::string> want = {
      "RENDERDOC_GetAPI 10401",
      "SetCaptureOptionU32 12 1",
      "SetCaptureOptionU32 8 1",
      "SetCaptureOptionU32 9 1",
      "SetCaptureFilePathTemplate " + tmpl,
      "active 1",
      "present 99",
      "StartFrameCapture (nil) (nil)",
      "present 100",
      "EndFrameCapture (nil) (nil)",
      "GetNumCaptures 1",
      "GetCapture 0 length 1501",
      "GetCapture 0 path 1501",
      "present 199",
      "StartFrameCapture (nil) (nil)",
      "present 200",
      "EndFrameCapture (nil) (nil)",
      "GetNumCaptures 2",
      "GetCapture 1 length 1501",
      "GetCapture 1 path 1501",
  };
  EXPECT_EQ(calls_only(r.calls), want);
  const std::string &out = r.child.output;
  EXPECT_NE(out.find("rdoc: AllowUnsupportedVendorExtensions -> 1\n"), std::string::npos) << out;
  EXPECT_NE(out.find("rdoc: ready, 2 frame(s), captures " + caps + "\n"), std::string::npos) << out;
  EXPECT_NE(out.find("rdoc: capture of frame 100 started\n"), std::string::npos) << out;
  EXPECT_NE(out.find("rdoc: frame 100 captured: " + path_of(tmpl, 0, 1500) + "\n"), std::string::npos);
  EXPECT_NE(out.find("rdoc: capture of frame 200 started\n"), std::string::npos) << out;
  EXPECT_NE(out.find("rdoc: frame 200 captured: " + path_of(tmpl, 1, 1500) + "\n"), std::string::npos);
  EXPECT_EQ(out.find("capture failed"), std::string::npos) << out;
}

TEST(Rdoc, ASemicolonEndsTheListAndAFailedCaptureIsLogged) {
  const HookRun r = run_hook("rdoc_semi", {{"KZV_RDOC", "100;200"}, {"KZV_RDOC_DLL", KZV_FAKERDOC_LIB},
                                       {"FAKERDOC_NO_CAPTURE", "1"}}, 205);
  ASSERT_EQ(r.child.exit_code, 0) << r.child.output;
  int starts = 0;
  for (size_t i = 0; i < r.calls.size(); ++i)
    if (r.calls[i].rfind("StartFrameCapture", 0) == 0) {
      ++starts;
      // The run goes on to present 205, so a start for frame 200 would show up here after "present
      // 199" and fail.
      EXPECT_EQ(r.calls[i - 1], "present 99");
    }
  EXPECT_EQ(starts, 1);
  EXPECT_NE(r.child.output.find("rdoc: ready, 1 frame(s)"), std::string::npos) << r.child.output;
  EXPECT_NE(r.child.output.find("rdoc: frame 100 capture failed\n"), std::string::npos) << r.child.output;
}

// The two cases that fall back to librenderdoc.so need a machine where the loader does not find
// it; an empty KZV_RDOC_DLL counts as no path. Ten presents go past frame 5, so a hook left active
// by mistake would start a capture and change the record.
TEST(Rdoc, EveryFailureIsLoggedAndLeavesTheHookInactive) {
  struct Case {
    const char *name;
    std::vector<std::pair<std::string, std::string>> env;
    std::string line;     // the log line; "" for none at all
    bool library_called;  // the stand-in saw RENDERDOC_GetAPI
  } cases[] = {
      {"unset", {}, "", false},
      {"no_numbers", {{"KZV_RDOC", "abc"}, {"KZV_RDOC_DLL", KZV_FAKERDOC_LIB}}, "rdoc: KZV_RDOC=abc has no frame numbers\n",
       false},
      {"default_path", {{"KZV_RDOC", "5"}}, "rdoc: cannot load librenderdoc.so; set KZV_RDOC_DLL\n", false},
      {"empty_path", {{"KZV_RDOC", "5"}, {"KZV_RDOC_DLL", ""}}, "rdoc: cannot load librenderdoc.so; set KZV_RDOC_DLL\n",
       false},
      {"missing", {{"KZV_RDOC", "5"}, {"KZV_RDOC_DLL", "/no/such/librenderdoc.so"}},
       "rdoc: cannot load /no/such/librenderdoc.so; set KZV_RDOC_DLL\n", false},
      {"api_refused", {{"KZV_RDOC", "5"}, {"KZV_RDOC_DLL", KZV_FAKERDOC_LIB}, {"FAKERDOC_API", "0"}},
       "rdoc: RENDERDOC_GetAPI(1.4.1) failed\n", true},
  };
  for (const Case &c : cases) {
    const HookRun r = run_hook(std::string("rdoc_") + c.name, c.env, 10);
    ASSERT_EQ(r.child.exit_code, 0) << c.name << r.child.output;
    if (c.line.empty())
      EXPECT_EQ(r.child.output.find("rdoc:"), std::string::npos) << c.name << r.child.output;
    else
      EXPECT_NE(r.child.output.find(c.line), std::string::npos) << c.name << r.child.output;
    // The size is looked at first because an empty record has no first line. The comparison works
    // both ways: a library that should not have been reached fails the case as well.
    EXPECT_EQ(r.calls.size() > 0 && r.calls[0] == "RENDERDOC_GetAPI 10401", c.library_called) << c.name;
    std::vector<std::string> want;
    if (c.library_called) want.push_back("RENDERDOC_GetAPI 10401");
    want.push_back("active 0");
    EXPECT_EQ(calls_only(r.calls), want) << c.name << ": nothing more is asked of the library";
  }
}

}  // namespace
