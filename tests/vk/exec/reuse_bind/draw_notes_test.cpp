// A capture armed over draws of the replay fakes on the logging recorder: a quad draw, whose index
// list is made in scratch memory, reports why it cannot be stored; a plain draw does not.
#include <gtest/gtest.h>

#include <algorithm>

#include "gfx/vk/exec/clear/clear_int.h"
#include "gfx/vk/exec/core/core_int.h"
#include "gfx/vk/exec/exec_draw_int.h"
#include "tests/vk/exec/core/exec_stream.h"
#include "tests/vk/exec/fake_walk.h"
#include "tests/vk/exec/replay_fakes.h"
#include "tests/vk/exec/reuse_bind/note_standin.h"
#include "tests/vk/rec/rec_fake.h"

namespace {

namespace fk = replay_fakes;

class DrawNotes : public FakeWalkTest {
 protected:
  void TearDown() override {
    note_arm(0);
    FakeWalkTest::TearDown();
  }
  NoteLog drawn(const p_draw &d) {
    ExecStream s;
    s.begin();
    p_set_rt *r = s.put<p_set_rt>(OP_SET_RT);
    r->n = 1;
    r->color[0] = fk::texture(3);
    s.put<p_bind_program>(OP_BIND_PROGRAM)->prog = (u64)(uintptr_t)fk::program(1);
    *s.put<p_draw>(OP_DRAW) = d;
    s.end();
    note_arm(1);
    walk(&ex, s.head(), 0);
    NoteLog L = note_log();
    note_arm(0);
    vk_exec_pass_end(&ex);
    int draws = 0;
    for (const FakeCall &c : fake.take()) draws += c.name.rfind("Draw", 0) == 0;
    EXPECT_EQ(draws, 1) << "the draw was recorded";
    return L;
  }
};

TEST_F(DrawNotes, AQuadDrawReportsItsScratchIndices) {
  const NoteLog tri = drawn({5, 0, 3, 0, 1});
  EXPECT_EQ(std::count(tri.bad.begin(), tri.bad.end(), RU_BAD_SCRATCH_INDEX), 0);
  const NoteLog quads = drawn({7, 0, 8, 0, 1});
  EXPECT_EQ(std::count(quads.bad.begin(), quads.bad.end(), RU_BAD_SCRATCH_INDEX), 1);
}

}  // namespace
