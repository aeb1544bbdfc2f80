/*
 * Checks the census of calls from the main module into other modules by feeding made-up callee and
 * return addresses to fnprof_hit. Each test runs its calls in a child process, because the census
 * is written once per process and one case must end the process. The parent then judges the exit
 * code, the child's output and, where one is written, the census file.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/diag/impcensus.h"
#include "core/diag/impcensus_int.h"
#include "cpu/exports.h"
#include "tests/support/child.h"

namespace {

// Main's range is half open: a return address of LO counts as main, one of HI does not.
constexpr u64 LO = 0x7000000000, HI = LO + 0x1000000;
// At namespace scope, so the frame callback can read it without a capture.
u64 frame_now = 7;

std::string slurp(const std::string &path) {
  std::ifstream f(path);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

TEST(ImpCensus, CountsOnlyCallsFromMainIntoTheRest) {
  const std::string out = test_dir("impcensus-count") + "/census.tsv";
  ChildResult r = run_in_child([&] {
    impcensus_start(LO, HI, out.c_str(), [] { return frame_now; });
    struct Call {
      u64 addr, lr;
    } calls[] = {
        {0x7100000000, LO + 0x100},  // main -> sdk
        {0x7100000000, LO + 0x200},  // again, from elsewhere in main
        {0x7100000040, LO + 0x100},  // another sdk function
        {LO + 0x400, LO + 0x100},    // main -> main: not an import
        {0x7100000080, 0x7100000100},  // sdk -> sdk: not from main
        {0x7100000080, HI},            // the return address just past main
    };
    for (const Call &c : calls) fnprof_hit(c.addr, c.lr, 0);
    frame_now = 9;
    // This callee was already hit at frame 7, so its count rises to 2 but its first frame must
    // stay 7, not 9.
    fnprof_hit(0x7100000040, LO, 0);
    impcensus_write();
    impcensus_write();  // once per process
  });
  ASSERT_EQ(r.exit_code, 0) << r.output;
  const std::string text = slurp(out);
  EXPECT_EQ(text.rfind("# module\toffset\tcalls\tfirst_frame\tsymbol (KZV_IMPORT_CENSUS, runtime/core/diag/impcensus)\n", 0), 0u)
      << text;
  // Without loaded modules the loader names the bare address; the counts and first frames stand.
  EXPECT_NE(text.find("\t2\t7\t"), std::string::npos) << text;  // 0x7100000000: two calls, first at 7
  // Finding the text at two different places proves that two rows carry it.
  EXPECT_NE(text.find("\t2\t7\t"), text.rfind("\t2\t7\t")) << "both sdk functions were called twice\n" << text;
  std::istringstream lines(text);
  std::string line;
  int n = 0;
  while (std::getline(lines, line)) n += line[0] != '#';
  // The callee at 0x7100000080 was reached only from outside main and must have no row.
  EXPECT_EQ(n, 2) << text;
  EXPECT_NE(r.output.find("impcensus: 2 SDK functions called from main written to " + out), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("written to", r.output.find("written to") + 1), std::string::npos) << r.output;
}

TEST(ImpCensus, CountsFromManyThreadsAddUp) {
  const std::string out = test_dir("impcensus-threads") + "/census.tsv";
  ChildResult r = run_in_child([&] {
    impcensus_start(LO, HI, out.c_str(), nullptr);
    std::vector<std::thread> ts;
    for (int t = 0; t < 4; ++t)
      ts.emplace_back([] {
        // All threads hit the same 500 callees, so they compete for the same counters; 20000 / 500
        // gives 40 calls per callee and thread.
        for (int i = 0; i < 20000; ++i) fnprof_hit(0x7100000000 + 4 * (i % 500), LO + 8, 0);
      });
    // Joined before the write, so that the file holds the final counts.
    for (auto &t : ts) t.join();
    impcensus_write();
  });
  ASSERT_EQ(r.exit_code, 0) << r.output;
  const std::string text = slurp(out);
  std::istringstream lines(text);
  std::string line;
  int n = 0;
  while (std::getline(lines, line)) {
    if (line[0] == '#') continue;
    ++n;
    EXPECT_NE(line.find("\t160\t0\t"), std::string::npos) << line;  // 4 threads x 40 calls each
  }
  EXPECT_EQ(n, 500);
}

TEST(ImpCensus, MoreCalleesThanSlotsIsFatal) {
  ChildResult r = run_in_child([&] {
    impcensus_start(LO, HI, "/dev/null", nullptr);
    // The bound is inclusive: 8193 different callees, one more than the 8192 allowed.
    for (u64 i = 0; i <= 8192; ++i) fnprof_hit(0x7100000000 + 4 * i, LO + 8, 0);
  });
  EXPECT_NE(r.exit_code, 0);
  EXPECT_NE(r.output.find("impcensus: more than 8192 SDK functions called from main"), std::string::npos) << r.output;
}

TEST(ImpCensus, UnwritablePathIsLogged) {
  ChildResult r = run_in_child([&] {
    impcensus_start(LO, HI, "/nonexistent-folder/census.tsv", nullptr);
    fnprof_hit(0x7100000000, LO + 8, 0);
    impcensus_write();
  });
  // A census that cannot be written costs only a log line; the process still ends normally.
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_NE(r.output.find("impcensus: cannot write /nonexistent-folder/census.tsv"), std::string::npos) << r.output;
}

}  // namespace
