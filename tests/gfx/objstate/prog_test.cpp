// Programs: initialising, setting shader sets (and what the back end is told to drop), the
// generated-program hooks, and finalising.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/base/host.h"
#include "gfx/qgx/api/qgx_api_obj_prog.h"
#include "gfx/qgx/api/qgx_obj.h"
#include "gfx/qgx/host/gfx.h"
#include "gfx/qgx/host/gfx_int.h"
#include "tests/gfx/objstate/obj_call.h"
#include "tests/support/fatal_case.h"
#include "tests/gfx/fake/backend_swap.h"

namespace {

// What the back end and the note hooks were handed.
struct Seen {
  std::vector<prog_t *> released;
  std::vector<u64> released_serials;  // the program's serial at each release
  struct Note {
    const Cpu *c;
    int n;
    const QGXshaderData *sd;
    u64 data0;  // sd[0].data when there was one
  };
  std::vector<Note> notes;
  std::vector<std::pair<const prog_t *, const char *>> labels;
};
Seen seen;

void rec_program_release(prog_t *p) {
  seen.released.push_back(p);
  seen.released_serials.push_back(p->serial);
}

// A recording back end in place of the chosen one, and recording note hooks.
class Program : public ::testing::Test {
 protected:
  void SetUp() override {
    seen = Seen{};
    table_ = gfx_null_backend;
    table_.name = "recording";
    table_.program_release = rec_program_release;
    backend_use(&table_);
    qgx_set_prog_note_generated([](const Cpu *c, int n, const QGXshaderData *sd) {
      seen.notes.push_back({c, n, sd, sd && n > 0 ? sd[0].data : 0});
    });
    qgx_set_prog_note_label([](const prog_t *p, const char *l) { seen.labels.push_back({p, l}); });
  }
  void TearDown() override {
    qgx_set_prog_note_generated(nullptr);
    qgx_set_prog_note_label(nullptr);
    backend_restore();
  }
  GfxBackend table_;
};

// The game's 192-byte program object.
struct ProgObj {
  alignas(16) union {
    prog_t rec;
    u8 bytes[192];
  };
  ProgObj() { memset(bytes, 0x5A, sizeof bytes); }
};

const QGXshaderData kStages[7] = {{0x1000, 0xA0}, {0x2000, 0xB0}, {0x3000, 0xC0}, {0x4000, 0xD0},
                                  {0x5000, 0xE0}, {0x6000, 0xF0}, {0x7000, 0x100}};

u64 set_shaders(ProgObj &p, u64 n, const void *sd) { return call("qgxProgramSetShaders", &p, {n, addr(sd)}).x[0]; }

TEST_F(Program, InitializeWritesAnEmptyRecord) {
  ProgObj p;
  EXPECT_EQ(call("qgxProgramInitialize", &p).x[0], 1u);
  EXPECT_EQ(memcmp(p.bytes, "PROG", 4), 0);
  EXPECT_EQ(p.rec.nstage, 0u);
  EXPECT_EQ(p.rec.serial, 0u);
  for (const QGXshaderData &s : p.rec.sd) EXPECT_EQ(s.data | s.control, 0u);
}

TEST_F(Program, SetShadersCopiesTheStagesUnderANewSerial) {
  ProgObj p;
  call("qgxProgramInitialize", &p);
  EXPECT_EQ(set_shaders(p, kJunk | 3, kStages), 1u);  // a w register: the upper half is junk
  EXPECT_EQ(p.rec.nstage, 3u);
  EXPECT_EQ(memcmp(p.rec.sd, kStages, 3 * sizeof(QGXshaderData)), 0);
  EXPECT_EQ(p.rec.sd[3].data, 0u);
  EXPECT_NE(p.rec.serial, 0u);
  EXPECT_TRUE(seen.released.empty());  // nothing was set before
  ASSERT_EQ(seen.notes.size(), 1u);
  EXPECT_EQ(seen.notes[0].n, 3);
  EXPECT_EQ(seen.notes[0].sd, kStages);
}

// The back end drops the first set once, under its serial, before the second set takes a larger
// one.
TEST_F(Program, SettingTwiceReleasesTheFirstSetOnce) {
  ProgObj p;
  call("qgxProgramInitialize", &p);
  set_shaders(p, 2, kStages);
  u64 first = p.rec.serial;
  set_shaders(p, 6, kStages + 1);
  ASSERT_EQ(seen.released.size(), 1u);
  EXPECT_EQ(seen.released[0], &p.rec);
  EXPECT_EQ(seen.released_serials[0], first);
  EXPECT_GT(p.rec.serial, first);
  EXPECT_EQ(p.rec.nstage, 6u);
  EXPECT_EQ(memcmp(p.rec.sd, kStages + 1, 6 * sizeof(QGXshaderData)), 0);
}

TEST_F(Program, ZeroStagesWithoutAnArrayTakeANewSerial) {
  ProgObj p;
  call("qgxProgramInitialize", &p);
  set_shaders(p, 2, kStages);
  u64 first = p.rec.serial;
  EXPECT_EQ(set_shaders(p, 0, nullptr), 1u);
  EXPECT_EQ(seen.released.size(), 1u);
  EXPECT_EQ(p.rec.nstage, 0u);
  EXPECT_GT(p.rec.serial, first);
}

// A bad count or a missing array is logged and refused; the set in place stays, and the note
// still sees the call as the game made it.
TEST_F(Program, InvalidStageSetsLeaveTheProgramUnchanged) {
  struct Row {
    const char *entry;
    u64 n;
    bool null_array;
  };
  static const shader_data_ext ext[7] = {};
  const Row rows[] = {
      {"qgxProgramSetShaders", 7, false},
      {"qgxProgramSetShaders", 0xFFFFFFFF, false},  // -1
      {"qgxProgramSetShaders", 1, true},
      {"qgxProgramSetShadersExt", 7, false},
      {"qgxProgramSetShadersExt", 0x100000002ull, false},  // a 64-bit count
      {"qgxProgramSetShadersExt", 2, true},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.entry);
    SCOPED_TRACE(r.n);
    seen = Seen{};
    ProgObj p;
    call("qgxProgramInitialize", &p);
    set_shaders(p, 2, kStages);
    ProgObj before = p;
    bool ext_entry = r.entry[strlen(r.entry) - 1] == 't';
    const void *arr = r.null_array ? nullptr : ext_entry ? (const void *)ext : (const void *)kStages;
    EXPECT_EQ(call(r.entry, &p, {r.n, addr(arr)}).x[0], 0u);
    EXPECT_EQ(memcmp(before.bytes, p.bytes, sizeof p.bytes), 0);
    EXPECT_TRUE(seen.released.empty());
    EXPECT_EQ(seen.notes.size(), ext_entry ? 1u : 2u);  // the plain entry notes before its checks
  }
}

TEST_F(Program, SetShadersExtCopiesDataAndControl) {
  ProgObj p;
  call("qgxProgramInitialize", &p);
  const shader_data_ext ext[2] = {{0x1111, 0x2222, 0}, {0x3333, 0x4444, 0}};
  EXPECT_EQ(call("qgxProgramSetShadersExt", &p, {2, addr(ext)}).x[0], 1u);
  EXPECT_EQ(p.rec.nstage, 2u);
  EXPECT_EQ(p.rec.sd[0].data, 0x1111u);
  EXPECT_EQ(p.rec.sd[0].control, 0x2222u);
  EXPECT_EQ(p.rec.sd[1].data, 0x3333u);
  EXPECT_EQ(p.rec.sd[1].control, 0x4444u);
  EXPECT_NE(p.rec.serial, 0u);
  ASSERT_EQ(seen.notes.size(), 1u);
  EXPECT_EQ(seen.notes[0].n, 2);
  EXPECT_EQ(seen.notes[0].data0, 0x1111u);
}

TEST_F(Program, FinalizeReleasesOnlyASetInPlace) {
  ProgObj p;
  call("qgxProgramInitialize", &p);
  call("qgxProgramFinalize", &p);
  EXPECT_TRUE(seen.released.empty());
  EXPECT_EQ(p.rec.magic, 0u);

  call("qgxProgramInitialize", &p);
  set_shaders(p, 1, kStages);
  u64 serial = p.rec.serial;
  call("qgxProgramFinalize", &p);
  ASSERT_EQ(seen.released.size(), 1u);
  EXPECT_EQ(seen.released_serials[0], serial);
  EXPECT_EQ(p.rec.serial, 0u);
  EXPECT_EQ(p.rec.magic, 0u);
}

TEST_F(Program, DebugLabelReachesTheLabelHook) {
  ProgObj p;
  call("qgxProgramInitialize", &p);
  const char *label = "sky";
  call("qgxProgramSetDebugLabel", &p, {addr(label)});
  ASSERT_EQ(seen.labels.size(), 1u);
  EXPECT_EQ(seen.labels[0].first, &p.rec);
  EXPECT_EQ(seen.labels[0].second, label);
}

const FatalCase kFatal[] = {
    {"ext_reserved",
     [] {
       ProgObj p;
       call("qgxProgramInitialize", &p);
       const shader_data_ext ext[2] = {{1, 2, 0}, {3, 4, 0x99}};
       call("qgxProgramSetShadersExt", &p, {2, addr(ext)});
     },
     "FATAL: qgx: ProgramSetShadersExt: unknown non-zero field 0x99 in stage 1"},
    {"subtile_size",
     [] {
       ProgObj p;
       call("qgxProgramGetSubtileSize", &p);
     },
     "FATAL: qgx: qgxProgramGetSubtileSize: signature not identified"},
};

class ProgramFatal : public FatalCases {};
TEST_P(ProgramFatal, Ends) { expect_fatal(GetParam()); }
INSTANTIATE_TEST_SUITE_P(Program, ProgramFatal, ::testing::ValuesIn(kFatal), fatal_case_name);

}  // namespace
