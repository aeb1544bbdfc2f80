// Draw threads picking while the present thread writes census files and statistics lines.
#include <atomic>
#include <cstdlib>
#include <thread>

#include "platform/plat_file.h"
#include "tests/pipe/pick/pick_world.h"

namespace {

using PickThreads = PickTest;

TEST_F(PickThreads, DrawThreadsAndThePresentThreadMeetUnderOneLock) {
  std::string path = dir + "/census.tsv";
  setenv("KZV_CB_CENSUS", path.c_str(), 1);
  enum { THREADS = 4, SHADERS = 3, DRAWS = 3000 };
  GfxShader *s[SHADERS];
  for (int i = 0; i < SHADERS; ++i) s[i] = prepared(i % 2 ? "consts.frag" : "consts.comp", 100 + i);
  std::atomic<u64> frame{1};
  std::atomic<int> running{THREADS};
  // Per thread and shader: draws that got the variant, and anything that was neither.
  u64 on_variant[THREADS][SHADERS] = {};
  int strange[THREADS] = {};
  std::vector<std::thread> ts;
  for (int t = 0; t < THREADS; ++t)
    ts.emplace_back([&, t] {
      Reader r = Reader::stable(3, 0x20);
      // At least DRAWS draws, and on until the frames allow decisions and this thread has drawn
      // on a variant once: on a loaded machine the frames can pass 1200 before a variant exists.
      bool drew_variant = false;
      for (int d = 0; d < DRAWS || frame.load() < 1200 || (!drew_variant && frame.load() < 1000000); ++d) {
        int k = (d + t) % SHADERS;
        if (d % 97 == 96) r.value[0] = 0x21;  // a few mismatches
        GfxShader *got = vk_spec_pick(s[k], frame.load(), Reader::read, &r);
        r.value[0] = 0x20;
        if (got != s[k]) {
          if (gfx_shader_variant_of(got) == s[k]) {
            on_variant[t][k]++;
            drew_variant = true;
          } else {
            strange[t]++;
          }
        }
        if (d % 5 == 0) {
          u32 v[3] = {0x20, 0x21, 0x22};
          u8 known[3] = {1, 1, 1};
          vk_spec_observe(s[k], v, known);
        }
      }
      running--;
    });
  // The present thread: frames move on while the draws go on.
  for (u64 f = 1; running.load() > 0; ++f) {
    frame.store(f);
    vk_spec_frame(f);
    if (f % 64 == 0) std::this_thread::yield();
  }
  for (std::thread &t : ts) t.join();
  u64 variant_draws = 0;
  for (int k = 0; k < SHADERS; ++k) {
    SCOPED_TRACE("shader " + std::to_string(k));
    u64 sum = 0;
    for (int t = 0; t < THREADS; ++t) sum += on_variant[t][k];
    SpecView v = view(s[k]);
    // Every draw on a variant is counted by the record it came from (no drop: too few misses).
    EXPECT_EQ(v.rewatched, 0);
    EXPECT_EQ(v.hits, sum);
    variant_draws += sum;
  }
  for (int t = 0; t < THREADS; ++t) EXPECT_EQ(strange[t], 0);
  EXPECT_GT(variant_draws, 0u);
  EXPECT_EQ(vk_spec_counts().n, (u32)SHADERS);
  std::string text = file_text(path);
  EXPECT_EQ(text_count(text, "\n"), SHADERS + 1) << text;
}

}  // namespace
