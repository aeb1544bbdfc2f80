// The wide-screen hooks, reached from the title's call sites through the dispatcher: camera views
// widened, the 2D interface kept at 16:9, full-screen elements stretched, elements near the edges
// moved during a split screen.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "core/diag/prof_int.h"
#include "core/patch/frame_step.h"
#include "core/patch/patch_int.h"
#include "cpu/hostfn.h"
#include "sdk/ov/ov_int.h"
#include "tests/patch/patch_calls.h"
#include "tests/patch/patch_world.h"
#include "tests/title/gen/title_patches.h"

namespace {

// A 21:9 window.
void widen() {
  // With 7/3 the scale comes to (7/3) / (16/9) = 1.3125. Camera aspects are multiplied by it, and
  // the interface's x entries are divided by it.
  aspect_out = 7.0f / 3;
  aspect_scale = aspect_out / 1.7777778f;
}

// A 2D element: the object the projection hook receives, its transform 16 bytes in.
struct Proj {
  float *obj;  // 4 floats of header, then the transform
  float *dst;
  float *m() { return obj + 4; }
};

// Each call makes fresh buffers, because the projection hook may write into the object as well as
// the destination, and one case's result must not become the next case's input.
Proj proj(const float (&m)[16]) {
  Proj p{patch_alloc<float>(80), patch_alloc<float>(64)};
  memcpy(p.m(), m, sizeof m);
  return p;
}

// Entry 0 = 2/1920 and entry 5 = 2/1080 with an offset: the interface's 16:9 projection.
constexpr float k16x9[16] = {2.0f / 1920, 0, 0, -1, 0, 2.0f / 1080, 0, 1, 0, 0, 1, 0, 0, 0, 0, 1};
// A square projection, which the 16:9 rule leaves alone.
constexpr float kSquare[16] = {1, 0, 0, 0.25f, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// The two pointers are the call's only arguments. Whatever else the hook looks at, such as x21 to
// x23, must be put into the Cpu by the test before this call.
void run_proj(Cpu *c, Proj &p, const char *site = "kzt_ui_proj") {
  rt_call(c, title_symbol(site), 2, reinterpret_cast<u64>(p.obj), reinterpret_cast<u64>(p.dst));
}

struct View {
  float w, h;
  bool widened, split;
  // Expected exactly once in the output, although each view is asked for twice.
  const char *line;
};

TEST(WideCamera, SixteenByNineViewsAndSplitHalvesAreWidenedOthersKept) {
  // Static, so that the lambda can read the table without capturing it and the parent can go
  // through it again for the log lines.
  static const View views[] = {
      {1280, 720, true, false, "patches: camera view 1280x720 (1.778): widened"},
      {960, 1080, true, true, "patches: camera view 960x1080 (0.889): widened"},
      {640, 360, true, true, "patches: camera view 640x360 (1.778): widened"},
      {1000, 1000, false, false, "patches: camera view 1000x1000 (1.000): kept"},
      {2560, 1080, false, false, "patches: camera view 2560x1080 (2.370): kept"},
  };
  ChildResult r = patched_title_run({}, [](Cpu *c) {
    widen();
    title_set(TITLE_SET_ASPECT, true);
    // Moves the tick count on first, so that the split stamp is checked against a running count.
    frame_step_present(0, 5);
    for (const View &v : views) {
      SCOPED_TRACE(v.line);
      // Cleared for each view, or the stamp of an earlier split half would still be there when a
      // kept view is checked.
      split_at.store(0);
      for (int twice = 0; twice < 2; ++twice) {
        const float a = v.w / v.h;
        // For 1280x720 this is 1.778 * 1.3125 = 2.333, and for 960x1080 it is 0.889 * 1.3125 =
        // 1.167.
        EXPECT_FLOAT_EQ(cam_aspect(c, v.w, v.h), v.widened ? a * aspect_scale : a);
      }
      // The stamp is the tick plus one, which leaves 0 free to mean that no split view was seen.
      EXPECT_EQ(split_at.load(), v.split ? frame_step_ticks() + 1 : 0u);
    }
  });
  ASSERT_EQ(r.exit_code, 0) << r.output;
  for (const View &v : views) EXPECT_EQ(count_of(r.output, v.line), 1) << v.line << "\n" << r.output;
}

TEST(WideInterface, SixteenByNineProjectionsAreSqueezedInBothCopies) {
  in_patched_title({}, [](Cpu *c) {
    widen();
    title_set(TITLE_SET_ASPECT, true);
    // Each case changes at most one entry. 2/1440 beside 2/1920 makes the projection 4:3, so it is
    // kept, while a negative y scale of the same size still counts as 16:9.
    struct Case {
      const char *what;
      int entry;  // changed from the 16:9 projection, -1: none
      float value;
      bool squeezed;
    } cases[] = {
        {"16:9", -1, 0, true},         {"entry 12 set", 12, 0.5f, false}, {"entry 1 set", 1, 0.1f, false},
        {"4:3", 5, 2.0f / 1440, false}, {"entry 0 is 0", 0, 0, false},     {"y flipped", 5, -2.0f / 1080, true},
    };
    for (const Case &k : cases) {
      SCOPED_TRACE(k.what);
      float m[16];
      memcpy(m, k16x9, sizeof m);
      if (k.entry >= 0) m[k.entry] = k.value;
      Proj p = proj(reinterpret_cast<const float(&)[16]>(m));
      run_proj(c, p);
      float want[16];
      memcpy(want, m, sizeof m);
      if (k.squeezed) {
        // Scale and offset shrink together to keep the picture centred: x = 0 lands on -1 / 1.3125
        // = -0.762 and x = 1920 on (2 - 1) / 1.3125 = 0.762.
        want[0] /= aspect_scale;
        want[3] /= aspect_scale;
      }
      for (int i = 0; i < 16; ++i) {
        EXPECT_FLOAT_EQ(p.dst[i], want[i]) << "destination " << i;
        EXPECT_FLOAT_EQ(p.m()[i], want[i]) << "source " << i;
      }
    }
  });
}

// Every hook reached while the aspect is off (aspect_scale 0) leaves the game's numbers as they
// are, instead of dividing or multiplying by 0.
TEST(WideInterface, HooksReachedWithTheAspectOffChangeNothing) {
  in_patched_title({}, [](Cpu *c) {
    KeepRegs keep(c);
    aspect_out = 0;
    aspect_scale = 0;
    // The set is on although both values are 0, so the calls below do enter the hooks and test how
    // those treat a scale of 0.
    title_set(TITLE_SET_ASPECT, true);
    EXPECT_FLOAT_EQ(cam_aspect(c, 1280, 720), 1280.0f / 720);
    Proj p = proj(k16x9);
    // No size pair and no transform, which leaves the projection itself as the only thing to act
    // on.
    c->x[22] = c->x[23] = 0;
    run_proj(c, p);
    for (int i = 0; i < 16; ++i) {
      EXPECT_FLOAT_EQ(p.dst[i], k16x9[i]) << i;
      EXPECT_FLOAT_EQ(p.m()[i], k16x9[i]) << i;
    }
    // The row hook finds its object through x20, not through an argument. The loop above has just
    // shown that the object still holds k16x9.
    c->x[20] = reinterpret_cast<u64>(p.obj);
    rt_call(c, title_symbol("kzt_ui_rows"), 0);
    const float *rows = &at<float>(title_symbol("kzt_ui_rows_out"));
    for (int i = 0; i < 8; ++i) EXPECT_FLOAT_EQ(rows[i], k16x9[i]) << i;
  });
}

// An element whose size pair and transform lie 32 bytes apart in readable memory.
struct Element {
  u64 size_at, tr_at;
};

// The size pair sits 224 bytes into the block, so that size_at - 0x50, the base a text element is
// given by, still points inside it.
Element element(float w, float h, float tx) {
  u8 *block = patch_alloc<u8>(512);
  Element e{reinterpret_cast<u64>(block) + 224, reinterpret_cast<u64>(block) + 256};
  at<float>(e.size_at) = w;
  at<float>(e.size_at + 4) = h;
  float t[16] = {1, 0, 0, tx, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  memcpy(reinterpret_cast<void *>(e.tr_at), t, sizeof t);
  return e;
}

TEST(WideInterface, FullScreenElementsStretchUnlessAMoviePlays) {
  ChildResult r = patched_title_run({}, [](Cpu *c) {
    KeepRegs keep(c);
    widen();
    title_set(TITLE_SET_ASPECT, true);
    seqwatch_test_set(0, 1);
    const Element full = element(1920, 1080, 0), small = element(1000, 1080, 0);
    // The size pair's address goes in x22 and the transform's in x23, or for a text element a base
    // in x21 with the pair 0x50 bytes in. The rejected addresses each break one rule: size_at - 4
    // makes the gap 36 bytes, while adding 2 to both keeps it at 32 and spoils only the alignment.
    struct Case {
      const char *what;
      const char *site;
      u64 x21, x22, x23;
      int movie;
      bool stretched;
    } cases[] = {
        {"full screen", "kzt_ui_proj", 0, full.size_at, full.tr_at, 0, true},
        {"full screen, movie", "kzt_ui_proj", 0, full.size_at, full.tr_at, 1, false},
        {"narrower than 98 %", "kzt_ui_proj", 0, small.size_at, small.tr_at, 0, false},
        {"text element", "kzt_ui_text", full.size_at - 0x50, 0, 0, 0, true},
        {"text element elsewhere", "kzt_ui_proj", full.size_at - 0x50, 0, 0, 0, false},
        {"pair not 32 bytes before", "kzt_ui_proj", 0, full.size_at - 4, full.tr_at, 0, false},
        {"transform misaligned", "kzt_ui_proj", 0, full.size_at + 2, full.tr_at + 2, 0, false},
        {"unreadable", "kzt_ui_proj", 0, 0x1000, 0x1020, 0, false},
        {"below 0x70", "kzt_ui_proj", 0, 0x20, 0x40, 0, false},
    };
    for (const Case &k : cases) {
      SCOPED_TRACE(k.what);
      ov_test_movie_playing(k.movie);
      c->x[21] = k.x21;
      c->x[22] = k.x22;
      c->x[23] = k.x23;
      // A square projection escapes the 16:9 squeeze, so a change in the destination can only come
      // from the stretch.
      Proj p = proj(kSquare);
      run_proj(c, p, k.site);
      const float s = k.stretched ? aspect_scale : 1;
      EXPECT_FLOAT_EQ(p.dst[0], s);
      EXPECT_FLOAT_EQ(p.dst[3], 0.25f * s);
      EXPECT_FLOAT_EQ(p.dst[5], 1);
      EXPECT_FLOAT_EQ(p.m()[0], 1) << "the source stays";
    }
  });
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(count_of(r.output, "patches: probe ui2d frame "), 9) << r.output;
  // Two cases stretch, but through different call sites, and the return address in this line picks
  // out one of them.
  EXPECT_EQ(count_of(r.output, "x 1 -> 1.3125 lr main+0x3c8a54 full 1 tx 0 moved 0"), 1) << r.output;
}

TEST(WideInterface, ElementsNearTheEdgesMoveOutwardsDuringASplitScreen) {
  in_patched_title({}, [](Cpu *c) {
    KeepRegs keep(c);
    widen();
    title_set(TITLE_SET_ASPECT, true);
    // With a scale of 1.3125 this is 0.5 * (1 - 0.762) = 0.119.
    const float step = 0.5f * (1 - 1 / aspect_scale);
    struct Case {
      float tx;
      // The split counts for 30 ticks: at 29 the element still moves, at 30 it no longer does.
      u32 later;  // ticks after the split view
      bool split;
      float dx;   // expected move of the destination's entry 3
    } cases[] = {
        {1.5f, 0, true, step},  {-1.5f, 0, true, -step}, {0.5f, 0, true, 0}, {1.5f, 29, true, step},
        {1.5f, 30, true, 0},    {1.5f, 0, false, 0},
    };
    for (const Case &k : cases) {
      SCOPED_TRACE(testing::Message() << "tx " << k.tx << " after " << k.later << " split " << k.split);
      split_at.store(0);
      // A half-width view is what marks the split, so it has to come before the ticks are moved
      // on.
      if (k.split) cam_aspect(c, 960, 1080);
      if (k.later) frame_step_present(0, k.later);
      // 100x100 is far from full screen, which keeps the stretch out of this test.
      const Element e = element(100, 100, k.tx);
      c->x[22] = e.size_at;
      c->x[23] = e.tr_at;
      Proj p = proj(kSquare);
      run_proj(c, p);
      EXPECT_FLOAT_EQ(p.dst[3], 0.25f + k.dx);
      EXPECT_FLOAT_EQ(p.dst[0], 1);
    }
  });
}

TEST(WideInterface, RowHooksSqueezeTheRegistersNotTheObject) {
  in_patched_title({}, [](Cpu *c) {
    KeepRegs keep(c);
    widen();
    title_set(TITLE_SET_ASPECT, true);
    for (const float *m : {k16x9, kSquare}) {
      const bool squeeze = m == k16x9;
      float want[8];
      // Only the first two rows, 8 floats, are compared, as that is what the sites store.
      memcpy(want, m, sizeof want);
      if (squeeze) {
        want[0] /= aspect_scale;
        want[3] /= aspect_scale;
      }
      for (const char *site : {"kzt_ui_rows", "kzt_ui_rows2"}) {
        SCOPED_TRACE(testing::Message() << site << (squeeze ? " 16:9" : " square"));
        Proj p = proj(reinterpret_cast<const float(&)[16]>(*m));
        // Both registers are set so that one loop body serves both sites; x20 alone is enough for
        // kzt_ui_rows.
        c->x[20] = c->x[21] = reinterpret_cast<u64>(p.obj);
        rt_call(c, title_symbol(site), 0);
        const std::string out = std::string(site) + "_out";
        const float *rows = &at<float>(title_symbol(out.c_str()));
        for (int i = 0; i < 8; ++i) {
          EXPECT_FLOAT_EQ(rows[i], want[i]) << i;
          // Unlike the projection hook, which squeezes the source too, the row hooks must leave
          // the object as it was.
          EXPECT_FLOAT_EQ(p.m()[i], m[i]) << i;
        }
      }
    }
  });
}

}  // namespace
