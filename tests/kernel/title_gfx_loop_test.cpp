// The test title's frame loop on the null back end: the game makes a window of two textures and
// draws frames into it, and every frame is submitted, presented from the texture it acquired, and
// its GPU work is seen in the game's memory.
#include <gtest/gtest.h>

#include <cstring>

#include "core/base/host.h"
#include "core/boot/ldr.h"
#include "gfx/qgx/api/qgx_hooks.h"
#include "gfx/qgx/host/gfx.h"
#include "tests/kernel/kernel_world.h"
#include "tests/title/gen/title_gfx.h"

namespace {

u64 sym(const char *name) {
  u64 a = ldr_symbol(name);
  EXPECT_NE(a, 0u) << name;
  return a;
}

u32 word_at(u64 addr) {
  u32 w;
  memcpy(&w, (const void *)(uintptr_t)addr, 4);
  return w;
}

TEST(TitleGfxLoop, EachFrameIsSubmittedAndPresentedFromTheTextureItAcquired) {
  in_title([](Cpu *c) {
    rt_config()->gpu = "null";
    ASSERT_STREQ(gfx_backend()->name, "null");
    const u64 loop = sym("kzt_gfx_loop"), stamps = sym("kzt_gfx_loop_pool_mem") + TITLE_LOOP_STAMP_OFF,
              acquired = sym("kzt_gfx_loop_acquired");
    // Runs one after the other in the same game: each makes its window again, whose acquires
    // start over from the first texture.
    for (u64 n : {1u, 4u, 7u}) {
      SCOPED_TRACE(n);
      const u64 frames = gfx_stats().frames, submits = qgx_submit_count();
      u64 r = rt_call(c, loop, 1, n);
      ASSERT_EQ(r, (u64)TITLE_LOOP_OK) << "the step of title_gfx.h that went wrong";
      EXPECT_EQ(*(const u64 *)(uintptr_t)sym("kzt_gfx_loop_result"), r);
      EXPECT_EQ(*(const u64 *)(uintptr_t)sym("kzt_gfx_loop_frames"), n);
      EXPECT_EQ(gfx_stats().frames, frames + n) << "one present per frame";
      EXPECT_EQ(qgx_submit_count(), submits + n) << "one submit per frame";
      for (u64 k = 0; k < n; ++k) {
        EXPECT_EQ(word_at(acquired + 4 * k), k % 2) << "frame " << k << ": the two textures take turns";
        EXPECT_EQ(word_at(stamps + 4 * k), TITLE_LOOP_STAMP(k, k % 2)) << "frame " << k << ": its GPU work";
      }
      EXPECT_EQ(word_at(stamps + 4 * n), 0u) << "no work beyond the last frame";
    }
  });
}

}  // namespace
