/*
 * Gives single command lines to the interpreter and checks which targets were called, with which
 * parsed arguments, and which reply was logged. check() runs a line in a child of its own, so
 * calls noted for one line cannot show up under the next, while answers set in the parent
 * beforehand are inherited. The mem test has its own loop, because it reads real memory of the
 * process and compares the file written from it.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/base/ctl/ctl.h"
#include "tests/base/ctl/ctl_fakes.h"
#include "tests/support/child.h"

namespace {

// `calls` lists the expected notes in order, spelled as CtlFakes formats them. An empty list means
// that no target may be called.
struct Case {
  std::string line;
  std::vector<std::string> calls;
  std::string reply;  // "" : no log line at all
};

// Runs each line in a child with the fakes; what was called and what was logged.
void check(const std::vector<Case> &cases, const CtlTargets &t) {
  for (const Case &c : cases) {
    ChildResult r = run_in_child([&] {
      ctl_targets_set(&t);
      ctl_run(c.line.c_str());
      std::vector<std::string> got = CtlFakes::take();
      for (const std::string &s : got) fprintf(stdout, "call: %s\n", s.c_str());
      // _exit below does not flush stdio, so without this the printed calls would be missing from
      // the output of a failed case.
      fflush(stdout);
      // The comparison is made in the child, where the calls were noted; the parent learns of a
      // difference from the exit code 3.
      if (got != c.calls) _exit(3);
    });
    EXPECT_EQ(r.exit_code, 0) << c.line << "\n" << r.output;
    // With no reply expected, the bare prefix is searched, so any reply fails the case. Otherwise
    // the line end is part of the search: "ctl: frame 42" must not be found inside "ctl: frame
    // 421".
    if (c.reply.empty())
      EXPECT_EQ(r.output.find("ctl: "), std::string::npos) << c.line << "\n" << r.output;
    else
      EXPECT_NE(r.output.find(c.reply + "\n"), std::string::npos) << c.line << "\n" << r.output;
  }
}

TEST(CtlRun, EveryCommandAndItsReply) {
  // Defaults and units show in the pairs: step alone means 1 and capture alone 2 frames. trim
  // counts in MiB, so 64 becomes 64 * 1048576 = 67108864 bytes, and without a number it is 1024
  // MiB; a vram report comes before and after. tex takes decimal and hex, 4096 being 0x1000. Text
  // after the first line end is ignored: "screen s.png\r\nframe" runs one command.
  check(
      {
          {"shot /tmp/a.png", {"shot /tmp/a.png"}, "ctl: shot /tmp/a.png queued at frame 42"},
          {"shot", {}, "ctl: unknown command: shot"},
          {"shot   ", {}, "ctl: unknown command: shot   "},
          {"screen s.png\r\nframe", {"screen s.png"}, "ctl: screen s.png queued at frame 42"},
          {"screens 3 /tmp/d", {"screens 3 /tmp/d"}, "ctl: screens 3 /tmp/d queued at frame 42"},
          {"screens 0 /tmp/d", {}, "ctl: unknown command: screens 0 /tmp/d"},
          {"screens 3", {}, "ctl: unknown command: screens 3"},
          {"dump /tmp/d", {"dump /tmp/d 0 0 0"}, "ctl: dump /tmp/d queued at frame 42"},
          {"dump /tmp/d ubo", {"dump /tmp/d 1 0 0"}, "ctl: dump /tmp/d ubo queued at frame 42"},
          {"dump /tmp/d lut", {"dump /tmp/d 0 1 0"}, "ctl: dump /tmp/d lut queued at frame 42"},
          {"dump /tmp/d log 5", {"dump /tmp/d 0 0 5"}, "ctl: dump /tmp/d log 5 queued at frame 42"},
          {"flight", {"flight"}, "ctl: flight queued at frame 42"},
          {"flights", {}, "ctl: unknown command: flights"},
          {"press 10 A 5", {"press 10 A 5"}, "ctl: press 10 A 5 queued at frame 42"},
          {"tex 0x7000001000", {"tex 0x7000001000"}, ""},
          {"tex 4096", {"tex 0x1000"}, ""},
          {"capture /tmp/c", {"capture /tmp/c 2"}, "ctl: capture /tmp/c (2 frames) queued at frame 42"},
          {"capture /tmp/c 5", {"capture /tmp/c 5"}, "ctl: capture /tmp/c (5 frames) queued at frame 42"},
          {"seq", {"seq"}, ""},
          {"pause", {"freeze 1 0"}, ""},
          {"resume", {"freeze 0 0"}, ""},
          {"step", {"freeze 1 1"}, ""},
          {"step 4", {"freeze 1 4"}, ""},
          {"vram", {"vram"}, "ctl: vram at frame 42"},
          {"trim", {"vram", "relieve 1073741824 ctl trim", "vram"}, "ctl: trim 1024 MiB at frame 42"},
          {"trim 64", {"vram", "relieve 67108864 ctl trim", "vram"}, "ctl: trim 64 MiB at frame 42"},
          {"frame", {}, "ctl: frame 42"},
          {"focus 0", {"focus 0"}, "ctl: focus 0 at frame 42"},
          {"focus 1x", {"focus 1"}, "ctl: focus 1 at frame 42"},
          {"focus", {}, "ctl: unknown command: focus"},
          {"", {}, ""},
          {"   \t ", {}, ""},
          {"\n", {}, ""},
          {"bogus 1 2", {}, "ctl: unknown command: bogus 1 2"},
          {"frameframeframeframe", {}, "ctl: unknown command: frameframeframeframe"},
          {"shot " + std::string(400, 'p'), {}, "ctl: unknown command: shot " + std::string(400, 'p')},
      },
      CtlFakes::all());
}

// The target's answer picks the reply: 0 gives the command's own refusal, -1 from dump or capture
// an unwritable folder. The calls are still expected, since the interpreter has to ask before it
// can be refused.
TEST(CtlRun, RefusalsOfTheTargets) {
  // Set in the parent before check() starts its children, which inherit the values.
  CtlFakes::dump_ok = CtlFakes::flight_ok = CtlFakes::press_ok = CtlFakes::capture_ok = 0;
  check(
      {
          {"dump /tmp/d", {"dump /tmp/d 0 0 0"}, "ctl: dump /tmp/d refused: one is pending (frame 42)"},
          {"flight", {"flight"}, "ctl: flight refused: KZV_FLIGHT is off"},
          {"press nonsense", {"press nonsense"}, "ctl: press nonsense: bad line (frame 42)"},
          {"capture /tmp/c", {"capture /tmp/c 2"}, "ctl: capture refused: the run needs KZV_CAPTURE=1"},
      },
      CtlFakes::all());
  CtlFakes::capture_ok = CtlFakes::dump_ok = -1;
  check({{"capture /nope/c 4", {"capture /nope/c 4"}, "ctl: capture /nope/c refused: the folder cannot be written"},
         {"dump /nope/d", {"dump /nope/d 0 0 0"}, "ctl: dump /nope/d refused: the folder cannot be written (frame 42)"}},
        CtlFakes::all());
  // Later tests of this process would otherwise meet refusing fakes. check() uses EXPECT alone, so
  // a failed case does not skip this line.
  CtlFakes::dump_ok = CtlFakes::flight_ok = CtlFakes::press_ok = CtlFakes::capture_ok = 1;
}

TEST(CtlRun, TargetsNotBuiltYet) {
  // Every target but frames stays null. The interpreter must notice that before calling one;
  // frames supplies the 7 in the replies.
  CtlTargets t{};
  t.frames = [] { return (u64)7; };
  check(
      {
          {"dump /tmp/d", {}, "ctl: dump /tmp/d: not built yet (frame 7)"},
          {"capture /tmp/c 3", {}, "ctl: capture /tmp/c: not built yet (frame 7)"},
          {"flight", {}, "ctl: flight refused: KZV_FLIGHT is off"},
          {"seq", {}, "ctl: seq (KZV_SEQ_WATCH off)"},
          {"pause", {}, ""},
          {"frame", {}, "ctl: frame 7"},
      },
      t);
}

// mem writes only a range wholly inside guest memory that reads completely; anything else gets
// the usage reply and no file.
TEST(CtlRun, MemOnlyInsideGuestMemory) {
  static std::vector<u8> guest(8192);
  // 7 is odd, so the pattern repeats only after 256 bytes, and a file read from a slightly wrong
  // address differs.
  for (size_t i = 0; i < guest.size(); ++i) guest[i] = (u8)(i * 7);
  CtlFakes::guest_lo = (u64)guest.data();
  // One past the last byte: a range may end here but not reach further.
  CtlFakes::guest_hi = CtlFakes::guest_lo + guest.size();
  const std::string dir = test_dir("ctl-mem");
  char lo[32];
  snprintf(lo, sizeof lo, "%llx", (unsigned long long)CtlFakes::guest_lo);
  const std::string base = lo;
  auto hex = [](u64 v) {
    char b[32];
    snprintf(b, sizeof b, "%llx", (unsigned long long)v);
    return std::string(b);
  };
  const std::string usage = ": needs ADDR SIZE PATH (hex) and a writable path";
  // `arg` is the text after "mem ", with address and size in hex, so 100 means 256 bytes. From
  // offset 8176 a size of 10 (16 bytes) ends with the last guest byte and 11 goes one past it.
  // Adding ffffffffffffffff to the address would wrap to one byte before it, so a plain check of
  // the sum could be fooled.
  struct MemCase {
    std::string arg;
    bool written;
  } cases[] = {
      {base + " 100 " + dir + "/a.bin", true},
      {hex(CtlFakes::guest_lo + 8192 - 16) + " 10 " + dir + "/b.bin", true},
      {hex(CtlFakes::guest_lo + 8192 - 16) + " 11 " + dir + "/c.bin", false},  // past the end
      {base + " 0 " + dir + "/d.bin", false},
      {base + " ffffffffffffffff " + dir + "/e.bin", false},  // wraps
      {"fffffffffffffff0 20 " + dir + "/f.bin", false},
      {base + " 10", false},
      {base + " 10 /nonexistent-folder/g.bin", false},
      {"zz 10 " + dir + "/h.bin", false},
  };
  for (const MemCase &c : cases) {
    // The last word is the path. In the case without one this gives "10", and no file of that name
    // may appear either.
    const std::string path = c.arg.substr(c.arg.rfind(' ') + 1);
    ChildResult r = run_in_child([&] {
      // The child has its copy of the guest bytes at the same address, so the parent can compare
      // the file with its own memory.
      CtlTargets t = CtlFakes::all();
      ctl_targets_set(&t);
      ctl_run(("mem " + c.arg).c_str());
    });
    EXPECT_EQ(r.exit_code, 0) << c.arg << "\n" << r.output;
    if (c.written) {
      std::ifstream f(path, std::ios::binary);
      std::stringstream s;
      s << f.rdbuf();
      const std::string bytes = s.str();
      // Reads both numbers back from the case text. The second call starts at the first blank,
      // which strtoull skips.
      const u64 a = strtoull(c.arg.c_str(), nullptr, 16), n = strtoull(c.arg.c_str() + c.arg.find(' '), nullptr, 16);
      ASSERT_EQ(bytes.size(), n) << c.arg;
      EXPECT_EQ(bytes, std::string((const char *)a, n)) << c.arg;
      EXPECT_NE(r.output.find("ctl: mem 0x"), std::string::npos) << r.output;
      EXPECT_NE(r.output.find(": " + std::to_string(n) + " bytes to " + path + "\n"), std::string::npos) << r.output;
    } else {
      // The refusal repeats the arguments as given, and the check after it makes sure that no file
      // was left behind.
      EXPECT_NE(r.output.find("ctl: mem " + c.arg + usage + "\n"), std::string::npos) << c.arg << "\n" << r.output;
      EXPECT_FALSE(std::ifstream(path).good()) << c.arg;
    }
  }
}

}  // namespace
