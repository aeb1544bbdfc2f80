// Notes on programs whose stages the game made while it runs: which stages count as made at run
// time, which calls are noted, and the limits. Each case runs in a child with its settings, so
// the once-per-process state starts fresh.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "cpu/cpu.h"
#include "gfx/qgx/api/qgx_obj.h"
#include "gfx/qgx/api/qgx_watch.h"
#include "gfx/qgx/api/qgx_watch_int.h"
#include "tests/support/child.h"

namespace {

size_t count(const std::string &s, const std::string &what) {
  size_t n = 0;
  for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
  return n;
}

// Runs body in a child with KZV_SPIRV_DUMP set to dump (null: unset) and no generated-code
// watch; what the child wrote.
std::string with_notes(const char *dump, const std::function<void()> &body) {
  ChildResult r = run_in_child([&] {
    if (dump) setenv("KZV_SPIRV_DUMP", dump, 1);
    else unsetenv("KZV_SPIRV_DUMP");
    unsetenv("KZV_GEN_WATCH");
    body();
    fflush(stdout);
    _exit(::testing::Test::HasFailure() ? 1 : 0);
  });
  EXPECT_EQ(r.exit_code, 0) << r.output;
  return r.output;
}

// Control sections: 48 bytes, made at run time when the words at bytes 24, 32 and 40 are 0.
struct Control {
  u64 w[6];
};
Control made_at_run_time() { return {{1, 2, 3, 0, 0, 0}}; }
Control ahead_of_time(int word) {  // word 3, 4 or 5 non-zero
  Control c = made_at_run_time();
  c.w[word] = 0x40;
  return c;
}

std::string ptr_text(const void *p) {
  char b[32];
  snprintf(b, sizeof b, "%p", p);
  return b;
}

std::string gen_line(int i, int n, u64 code, const void *control) {
  char b[160];
  snprintf(b, sizeof b, "qgx2: generated program, stage %d of %d, code %#llx control ", i, n,
           (unsigned long long)code);
  return b + ptr_text(control);
}

template <class T>
u64 addr(const T &x) {
  return reinterpret_cast<u64>(&x);
}

// A control address that no mapping backs: reading it must not crash the note.
constexpr u64 kUnreadable = 0x10;

TEST(GeneratedNote, TheFirstStageMadeAtRunTimeIsNoted) {
  static Control gen = made_at_run_time(), gen2 = made_at_run_time();
  static Control aot24 = ahead_of_time(3), aot32 = ahead_of_time(4), aot40 = ahead_of_time(5);
  static Control all_zero = {};
  struct Case {
    const char *name;
    int n;
    QGXshaderData sd[7];
    int want;  // the stage noted, -1 for none
  } cases[] = {
      {"second of three", 3, {{0x1000, addr(aot24)}, {0x2000, addr(gen)}, {0x3000, addr(gen2)}}, 1},
      {"first of one", 1, {{0x1000, addr(gen)}}, 0},
      {"a wholly zero section", 2, {{0x1000, addr(aot40)}, {0x2000, addr(all_zero)}}, 1},
      {"each offset word counts", 3, {{0x1000, addr(aot24)}, {0x2000, addr(aot32)}, {0x3000, addr(aot40)}}, -1},
      {"no control section", 1, {{0x1000, 0}}, -1},
      {"an unreadable control section", 2, {{0x1000, kUnreadable}, {0x2000, addr(gen)}}, 1},
      {"six stages, the last", 6, {{1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}, {0x6000, addr(gen)}}, 5},
      {"no stages", 0, {{0x1000, addr(gen)}}, -1},
      {"seven stages", 7, {{0x1000, addr(gen)}}, -1},
      {"negative count", -1, {{0x1000, addr(gen)}}, -1},
  };
  for (const Case &c : cases) {
    std::string out = with_notes("dump", [&] {
      Cpu cpu{};
      cpu.x[30] = 0x1234;
      qgx2_note_generated(&cpu, c.n, c.sd);
    });
    if (c.want < 0) {
      EXPECT_EQ(count(out, "generated program"), 0u) << c.name << "\n" << out;
      continue;
    }
    const QGXshaderData &s = c.sd[c.want];
    size_t at = out.find(gen_line(c.want, c.n, s.data, reinterpret_cast<const void *>(s.control)) + "\n");
    ASSERT_NE(at, std::string::npos) << c.name << "\n" << out;
    EXPECT_EQ(count(out, "generated program"), 1u) << c.name << "\n" << out;
    EXPECT_NE(out.find("  lr ", at), std::string::npos) << c.name << ": no backtrace\n" << out;
  }
}

TEST(GeneratedNote, OffUnlessTheDumpKeyIsSetAndNotEmpty) {
  static Control gen = made_at_run_time();
  static const QGXshaderData sd[1] = {{0x1000, addr(gen)}};
  for (const char *dump : {(const char *)nullptr, ""}) {
    std::string out = with_notes(dump, [] {
      Cpu cpu{};
      qgx2_note_generated(&cpu, 1, sd);
      prog_t p{};
      p.nstage = 1;
      p.sd[0] = sd[0];
      qgx2_note_label(&p, "label");
      EXPECT_EQ(qgx2_watch.gen_seen.load(), 0u);
      EXPECT_EQ(qgx2_watch.label_seen.load(), 0u);
    });
    EXPECT_EQ(count(out, "qgx2:"), 0u) << (dump ? "empty" : "unset") << "\n" << out;
  }
  std::string out = with_notes("dump", [] { qgx2_note_generated(nullptr, 1, nullptr); });
  EXPECT_EQ(count(out, "qgx2:"), 0u) << "null stage array\n" << out;
}

TEST(GeneratedNote, SixteenProgramsAreNotedAndNoMore) {
  std::string out = with_notes("dump", [] {
    static Control gen = made_at_run_time();
    Cpu cpu{};
    for (u64 k = 1; k <= 17; ++k) {
      QGXshaderData sd[1] = {{k << 20, addr(gen)}};
      qgx2_note_generated(&cpu, 1, sd);
    }
    EXPECT_EQ(qgx2_watch.gen_seen.load(), QGX2_GEN_NOTES);
  });
  EXPECT_EQ(count(out, "qgx2: generated program, stage 0 of 1"), 16u) << out;
  EXPECT_EQ(count(out, "code 0x1000000 control"), 1u) << out;  // the sixteenth
  EXPECT_EQ(count(out, "code 0x1100000 control"), 0u) << out;  // the seventeenth
}

// A program record with stage k of n made at run time (k -1: none).
prog_t program(u32 n, int k) {
  static Control gen = made_at_run_time(), aot = ahead_of_time(4);
  prog_t p{};
  p.magic = QGX_PROGRAM_MAGIC;
  p.nstage = n;
  for (u32 i = 0; i < n && i < (u32)QGX_MAX_STAGES; ++i) p.sd[i] = {0x10000 * (i + 1), addr((int)i == k ? gen : aot)};
  return p;
}

TEST(LabelNote, AProgramMadeAtRunTimeIsNotedWithItsLabel) {
  struct Case {
    const char *name;
    u32 nstage;
    int gen;
    const char *label;
    const char *want;  // null: nothing noted
  } cases[] = {
      {"third of four", 4, 2, "water", "qgx2: generated program \"water\", stage 2 of 4, code 0x30000\n"},
      {"one stage", 1, 0, "", "qgx2: generated program \"\", stage 0 of 1, code 0x10000\n"},
      {"none made at run time", 3, -1, "sky", nullptr},
      {"a null label", 2, 1, nullptr, nullptr},
      {"no stages", 0, 0, "x", nullptr},
      {"seven stages", 7, 0, "x", nullptr},
  };
  for (const Case &c : cases) {
    std::string out = with_notes("dump", [&] {
      prog_t p = program(c.nstage, c.gen);
      qgx2_note_label(&p, c.label);
      EXPECT_EQ(qgx2_watch.label_seen.load(), c.want ? 1u : 0u) << c.name;
    });
    if (c.want) {
      EXPECT_EQ(count(out, c.want), 1u) << c.name << "\n" << out;
    }
    EXPECT_EQ(count(out, "generated program"), c.want ? 1u : 0u) << c.name << "\n" << out;
  }
}

TEST(LabelNote, ALongLabelIsCutAt120Characters) {
  std::string label(200, 'a');
  label.replace(120, 1, "Z");  // the 121st character must not show
  std::string out = with_notes("dump", [&] {
    prog_t p = program(1, 0);
    qgx2_note_label(&p, label.c_str());
  });
  EXPECT_EQ(count(out, "\"" + std::string(120, 'a') + "\", stage 0 of 1"), 1u) << out;
  EXPECT_EQ(count(out, "Z"), 0u) << out;
}

// A null label does not use up one of the 64 notes.
TEST(LabelNote, SixtyFourLabelsAreNotedAndNullOnesDoNotCount) {
  std::string out = with_notes("dump", [] {
    prog_t p = program(1, 0);
    qgx2_note_label(&p, nullptr);
    char label[16];
    for (int i = 0; i < 65; ++i) {
      snprintf(label, sizeof label, "L%02d", i);
      qgx2_note_label(&p, label);
    }
    EXPECT_EQ(qgx2_watch.label_seen.load(), QGX2_LABEL_NOTES);
  });
  EXPECT_EQ(count(out, "qgx2: generated program \"L"), 64u) << out;
  EXPECT_EQ(count(out, "\"L63\""), 1u) << out;
  EXPECT_EQ(count(out, "\"L64\""), 0u) << out;
}

}  // namespace
