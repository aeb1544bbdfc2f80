// Programs made from the game's program builder: the stage count and array read from the builder,
// the control-section check and the result.
#include <gtest/gtest.h>

#include <cstring>

#include "gfx/qgx/api/qgx_obj.h"
#include "tests/gfx/objstate/obj_call.h"
#include "tests/support/fatal_case.h"

namespace {

// Runs the entry that makes a program from the game's builder and checks the result register and
// the program record it leaves. ProgBuilder lays a count and an array address into junk-filled
// bytes, Prog supplies junk-filled output, and call() gets both addresses together with the
// entry's name. Accepted and refused counts share one table. A stage whose control section lacks
// the magic is expected to end the process instead, so those builds run as fatal cases.
constexpr u32 kMagic = 0x98761234u;

// The game's program builder: stage count at byte 40, stage array at byte 48.
struct ProgBuilder {
  alignas(16) u8 bytes[128];
  explicit ProgBuilder(i32 n, const QGXshaderData *sd) {
    // Bytes outside the two fields stay 0x77, so a count or address read from a wrong offset comes
    // out as junk and not as a believable zero.
    memset(bytes, 0x77, sizeof bytes);
    memcpy(bytes + 40, &n, sizeof n);
    // Only the address goes in, so the stage array has to outlive the builder's use.
    u64 a = addr(sd);
    memcpy(bytes + 48, &a, sizeof a);
  }
};
struct Prog {
  alignas(16) union {
    prog_t rec;
    u8 bytes[192];
  };
  // With this fill, a stage count or serial of 0 after a refusal must have been written by the
  // call.
  Prog() { memset(bytes, 0xCD, sizeof bytes); }
};

// Control sections: the first with the magic, the other without.
alignas(8) u32 good_ctl[16] = {kMagic};
alignas(8) u32 bad_ctl[16] = {0x12349876u};

struct BuildCase {
  const char *what;
  i32 n;
  bool with_array;
  u64 want;
  u32 want_stages;
};

TEST(ProgramFromBuilder, StagesFromTheBuilder) {
  // Seven real entries, so the refusal of seven rests on the count and not on a short array. The
  // data values differ to show stages copied in the wrong order.
  const QGXshaderData sd[7] = {{0x1000, addr(good_ctl)}, {0x2000, addr(good_ctl)}, {0x3000, addr(good_ctl)},
                               {0x4000, addr(good_ctl)}, {0x5000, addr(good_ctl)}, {0x6000, addr(good_ctl)},
                               {0x7000, addr(good_ctl)}};
  const BuildCase cases[] = {
      {"no stages", 0, true, 1, 0},
      {"no stages, no array", 0, false, 1, 0},
      {"two stages", 2, true, 1, 2},
      {"six stages", 6, true, 1, 6},
      {"seven stages are refused", 7, true, 0, 0},
      {"stages without an array are refused", 2, false, 0, 0},
      {"a negative count is refused", -1, true, 0, 0},
  };
  for (const BuildCase &c : cases) {
    Prog p;
    ProgBuilder b(c.n, c.with_array ? sd : nullptr);
    Cpu r = call("qgxProgramInitializeFromBuilder", &p, {addr(&b)});
    EXPECT_EQ(r.x[0], c.want) << c.what;
    EXPECT_EQ(p.rec.magic, QGX_PROGRAM_MAGIC) << c.what;
    EXPECT_EQ(p.rec.nstage, c.want_stages) << c.what;
    // A refused build still gets the magic, but its serial stays 0; only a successful one has a
    // nonzero serial.
    EXPECT_EQ(p.rec.serial != 0, c.want == 1) << c.what;
    for (u32 i = 0; i < c.want_stages; ++i) {
      EXPECT_EQ(p.rec.sd[i].data, sd[i].data) << c.what;
      EXPECT_EQ(p.rec.sd[i].control, sd[i].control) << c.what;
    }
  }
}

void build_with_second(u64 control) {
  // Stage 0 is valid, so the message has to name stage 1, counted from zero.
  QGXshaderData sd[2] = {{0x1000, addr(good_ctl)}, {0x2000, control}};
  ProgBuilder b(2, sd);
  Prog p;
  call("qgxProgramInitializeFromBuilder", &p, {addr(&b)});
}

// The first expected text stops after 0x because the address of bad_ctl is not fixed; a null
// control has the fixed text (nil).
const FatalCase kFatal[] = {
    {"StageWithoutMagic", [] { build_with_second(addr(bad_ctl)); },
     "FATAL: qgx2: ProgramInitializeFromBuilder stage 1 of 2: control 0x"},
    {"StageWithoutControl", [] { build_with_second(0); },
     "FATAL: qgx2: ProgramInitializeFromBuilder stage 1 of 2: control (nil) without the QGX magic"},
};

class ProgramBuilderFatal : public FatalCases {};
TEST_P(ProgramBuilderFatal, Ends) { expect_fatal(GetParam()); }
INSTANTIATE_TEST_SUITE_P(ProgramBuilder, ProgramBuilderFatal, ::testing::ValuesIn(kFatal), fatal_case_name);

}  // namespace
