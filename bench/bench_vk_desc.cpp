// The replay's descriptor build for one draw on the software driver: bind_resources, as the draw
// path calls it, for a draw whose vertex stage reads a uniform buffer and samples a texture and
// whose fragment stage reads uniform and storage buffers, samples textures, writes a storage image
// and has texel buffers (the binding tests' program), recorded into a real command buffer with the
// layouts the device's own settings make. Texture handles resolve through the slots, the memo and
// the view cache; the buffer descriptors come through the binding seams from one fixed buffer, so
// the guest-buffer lookups are not in the figure.
// Arg 0: the draw's textures alternate between two every draw, so every draw builds and records its
// descriptors again; arg 1: the same resources every draw (the cheap path: the push is skipped or
// the written set reused). One iteration is one draw of the row's path, so the row's time is ns
// per draw. Every 1,024 draws (128 when sets are written: the rig's pool holds 256), with the
// timing paused, the command buffer is replaced (sets given back, memory bounded) and a batch of
// 64 draws of each path is timed on its own for the ratio. Counters: ns_per_draw (the row's path),
// changed_ns and same_ns per draw of the side batches, ratio = changed / same, and rebuilt: the
// share of the row's draws that pushed or wrote their descriptors (1 for arg 0, 0 for arg 1, else
// the row fails).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "bench/bench_vk_tex.h"
#include "gfx/vk/device/vk_device.h"
#include "gfx/vk/exec/bind/bind_int.h"
#include "gfx/vk/pipe/layout/vk_layout.h"
#include "platform/plat_clock.h"
#include "tests/vk/exec/bind/bind_rig.h"
#include "tests/vk/exec/desc/desc_rig.h"

namespace {

// Draws of each path in a side batch.
constexpr int kSide = 64;

struct DescBench {
  VkExec *ex = nullptr;
  BindRig rig;
  BindShaders sh;
  Bindings B{};
  VkPipeInfo info{};
  int flip = 0;

  // Empty when ready, else why not.
  // draw_cache: -1 the layouts the device's settings make; 0 or 1 the draw cache off or on.
  std::string open(int draw_cache = -1) {
    ex = desc_rig_up();
    std::string why = rig.open(ex);
    if (!why.empty()) return why;
    // The layouts the device's settings make, as the replay's pipelines get them.
    layouts_destroy();
    layout_cfg_init();
    if (draw_cache >= 0) {
      layout_cfg.draw_cache = draw_cache;
      if (draw_cache) layout_cfg.push_limit = 0;
      dc_test_force(draw_cache);
    }
    if (add_stage(&B, &sh.vs.s, 0) != 1 || add_stage(&B, &sh.fs.s, binding_span(&sh.vs.s) - 1) != 1)
      return "the program's bindings were refused";
    Layout *L = layout_get(&B);
    if (!L) return "no layout for the program";
    info = bind_rig_info(L, B, VK_PIPELINE_BIND_POINT_GRAPHICS);
    return "";
  }
  void close(void) {
    dc_test_force(-1);
    rig.close();
    desc_rig_down(ex, 1);
    ex = nullptr;
  }
  // A new command buffer; the sets of the old one go back to the pool.
  std::string renew(void) {
    rig.end_cb();
    vkResetDescriptorPool(vk_ctx()->device, rig.pool, 0);
    return rig.new_cb();
  }
  const char *mode(void) const {
    if (info.push) return info.tpl[0] ? "push with templates" : "push with writes";
    return info.tpl[0] ? "sets with templates" : "sets with writes";
  }
  // One draw; with change, the textures of both stages' slot 0 switch to the other one first.
  void draw(int change) {
    if (change) {
      flip ^= 1;
      const u64 h = flip ? rig.tex_b : rig.tex_a;
      ex->tex[0][0] = h;  // vertex
      ex->tex[1][0] = h;  // fragment: the sampled texture and the one without its sampler
      bind_gen++;         // as the texture bind op does
    }
    bind_resources(ex, &info);
  }
  // Rebuilds so far: pushes and written sets.
  static u64 rebuilds(void) { return BS.push + BS.set_new; }
  // The draw before a run of one path: its first draw has something to differ from or match.
  void prime(void) { draw(0); }
  // Draws with each of the two textures once. The first draw that samples a texture makes its
  // image, which moves the texture tables' generation after that draw's inputs were taken: the
  // draw after it is built again, whatever the build skip says. Warmed, the timed draws see only
  // the changes the row makes.
  void warm(void) {
    draw(1);
    draw(1);
  }
  // A side batch of one path: its ns; rebuilds added to *rebuilt.
  u64 side(int change, u64 *rebuilt) {
    prime();
    const u64 r0 = rebuilds();
    const u64 t0 = plat_now_ns();
    for (int i = 0; i < kSide; i++) draw(change);
    const u64 t = plat_now_ns() - t0;
    *rebuilt += rebuilds() - r0;
    return t;
  }
};

void BM_VkDescriptorBuildPerDraw(benchmark::State &state) {
  const int same = (int)state.range(0);
  if (!bench_vk_tex_device(state)) return;
  setenv("KZV_BIND_SKIP", "0", 1);  // every draw is built: the push and set paths alone
  DescBench b;
  std::string why = b.open();
  if (!why.empty()) {
    b.close();
    state.SkipWithError(why.c_str());
    return;
  }
  state.SetLabel(b.mode());
  const int change = !same;
  const u64 period = b.info.push ? 1024 : 128;
  // Indexed by change: side-batch ns, side-batch draws, side-batch rebuilds.
  u64 side_ns[2] = {0, 0}, side_draws = 0, side_rebuilt[2] = {0, 0};
  // Between runs of the row's path: a new command buffer and a side batch of each path.
  auto between = [&]() -> bool {
    why = b.renew();
    if (!why.empty()) return false;
    for (int c : {0, 1}) side_ns[c] += b.side(c, &side_rebuilt[c]);
    side_draws += kSide;
    b.prime();
    return true;
  };
  u64 own_ns = 0, own_rebuilt = 0, n = 0;
  if (between()) {
    u64 r0 = DescBench::rebuilds(), t0 = plat_now_ns();
    for (auto _ : state) {
      b.draw(change);
      if (++n % period) continue;
      own_ns += plat_now_ns() - t0;
      own_rebuilt += DescBench::rebuilds() - r0;
      state.PauseTiming();
      const bool ok = between();
      state.ResumeTiming();
      if (!ok) break;
      r0 = DescBench::rebuilds();
      t0 = plat_now_ns();
    }
    if (why.empty() && n % period) {
      own_ns += plat_now_ns() - t0;
      own_rebuilt += DescBench::rebuilds() - r0;
    }
  }
  b.close();
  unsetenv("KZV_BIND_SKIP");
  if (!why.empty()) {
    state.SkipWithError(why.c_str());
    return;
  }
  if (n == 0) return;
  if (own_rebuilt != (change ? n : 0) || side_rebuilt[1] != side_draws || side_rebuilt[0] != 0) {
    state.SkipWithError(("rebuilds: " + std::to_string(own_rebuilt) + " of the row's " + std::to_string(n) +
                         " draws, " + std::to_string(side_rebuilt[1]) + " and " + std::to_string(side_rebuilt[0]) +
                         " of " + std::to_string(side_draws) +
                         " side draws with changed and with the same textures: the paths are not the ones meant")
                            .c_str());
    return;
  }
  const double changed = (double)side_ns[1] / (double)side_draws, kept = (double)side_ns[0] / (double)side_draws;
  state.counters["ns_per_draw"] = (double)own_ns / (double)n;
  state.counters["changed_ns"] = changed;
  state.counters["same_ns"] = kept;
  state.counters["ratio"] = kept > 0 ? changed / kept : 0;
  state.counters["rebuilt"] = (double)own_rebuilt / (double)n;
}
BENCHMARK(BM_VkDescriptorBuildPerDraw)
    ->ArgName("same")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kNanosecond);

// The descriptor build per draw with the build skip on against off and the draw cache on against
// off, side by side (args: skip, cache). The draws repeat their resources three times out of four
// and switch textures (through a bind op) on the fourth, as runs of one object's draws do. Every
// 1,024 draws, with the timing paused, the command buffer is replaced (the draw cache's sets stay:
// that is what it keeps). Counters: ns_per_draw; skipped: the share of draws whose build was
// skipped (three in four with the skip on; a row with the skip on that skips none fails); found:
// the share of draw-cache requests that found their set.
void BM_VkDescriptorBuildSkipCache(benchmark::State &state) {
  const int skip = (int)state.range(0), cache = (int)state.range(1);
  if (!bench_vk_tex_device(state)) return;
  setenv("KZV_BIND_SKIP", skip ? "1" : "0", 1);
  DescBench b;
  std::string why = b.open(cache);
  if (!why.empty()) {
    b.close();
    state.SkipWithError(why.c_str());
    return;
  }
  // The skip setting is read once per recording thread, and the rows before this one read
  // theirs on this thread: the row sets it itself.
  if (dtl_rs) dtl_rs->on = skip;
  state.SetLabel(std::string(skip ? "skip on" : "skip off") + ", " + (cache ? "cache on" : "cache off") + ", " +
                 b.mode());
  u64 n = 0;
  why = b.renew();
  b.warm();
  b.prime();
  const u64 skips0 = BS.bind_skip;
  const DcStats d0 = dc_test_stats();
  const u64 t0 = plat_now_ns();
  u64 paused = 0;
  for (auto _ : state) {
    if (!why.empty()) break;
    b.draw(++n % 4 == 0);
    if (n % 1024) continue;
    state.PauseTiming();
    const u64 p0 = plat_now_ns();
    why = b.renew();
    b.prime();
    paused += plat_now_ns() - p0;
    state.ResumeTiming();
  }
  const u64 ns = plat_now_ns() - t0 - paused;
  const DcStats d1 = dc_test_stats();
  const u64 skipped = BS.bind_skip - skips0;
  b.close();
  unsetenv("KZV_BIND_SKIP");
  if (!why.empty()) {
    state.SkipWithError(why.c_str());
    return;
  }
  if (!n) return;
  const u64 asked = (d1.hits + d1.misses) - (d0.hits + d0.misses);
  // Only draws that are built ask the draw cache.
  const bool any_built = skipped < n;
  if ((skip != 0) != (skipped != 0) || (cache != 0 && any_built) != (asked != 0)) {
    state.SkipWithError(("the draws did not take the paths the row names: " + std::to_string(skipped) + " of " +
                         std::to_string(n) + " builds skipped, " + std::to_string(asked) +
                         " draw-cache requests; the last build's first differing input " +
                         std::to_string(dtl_rs ? dtl_rs->why : -2))
                            .c_str());
    return;
  }
  state.counters["ns_per_draw"] = (double)ns / (double)n;
  state.counters["skipped"] = (double)skipped / (double)n;
  state.counters["found"] = asked ? (double)(d1.hits - d0.hits) / (double)asked : 0;
}
BENCHMARK(BM_VkDescriptorBuildSkipCache)
    ->ArgNames({"skip", "cache"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 1})
    ->Args({1, 1})
    ->Unit(benchmark::kNanosecond);

}  // namespace
