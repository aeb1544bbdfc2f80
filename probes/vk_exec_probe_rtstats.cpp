// --probe-vkexec, render-target statistics: a float target with a NaN rectangle hits the nan rule
// only; the same target all grey hits the constant rule only; neither has an infinity.
#include <cstdio>

#include "gfx/vk/diag/vk_rtstats.h"
#include "probes/vk_exec_probe_int.h"

namespace vkexec_probe {

namespace {

constexpr u32 W = 256, H = 144;

// The baselines are taken once, before both runs, so the expected counts add up. After n = 0 the
// nan rule stands at 1 and the constant rule at 0; after n = 1 the nan rule is still 1 and the
// constant rule 1. Calling the runs in another order breaks this.
int run(tex_t *t, int n, u64 nan0, u64 inf0, u64 const0) {
  const u32 grey = float_bits(0.5f), one = float_bits(1), qnan = 0x7FC00000u;
  Stream s;
  p_set_rt rt{};
  rt.n = 1;
  rt.color[0] = t;
  s.op(OP_SET_RT, rt);
  s.op(OP_CLEAR_COLOR, p_clear_color{0, 0xF, {grey, grey, grey, one}});
  // Limits the second clear to 2048 texels, leaving grey around the NaN rectangle, so that target
  // isn't constant.
  s.op(OP_SCISSOR, p_scissor{40, 24, 64, 32});
  if (n == 0)
    s.op(OP_CLEAR_COLOR, p_clear_color{0, 0xF, {qnan, qnan, qnan, qnan}});
  else
    s.op(OP_CLEAR_COLOR, p_clear_color{0, 0xF, {grey, grey, grey, one}});
  s.op(OP_SCISSOR, p_scissor{0, 0, (i32)W, (i32)H});
  if (!submit_wait(s)) return fail("fence_wait of rtstats submission %d timed out", n);
  // Must come before the counters are read, so that this submission's statistics are in them.
  vk_rtstats_flush();
  const u64 nan = vk_rtstats_hits(0) - nan0, con = vk_rtstats_hits(2) - const0;
  if (nan != 1 || con != (u64)n)
    return fail("after submission %d: nan rule hit %llu times, constant %llu (expected 1, %d)", n,
                (unsigned long long)nan, (unsigned long long)con, n);
  if (vk_rtstats_hits(1) != inf0) return fail("inf rule hit on targets without an infinity");
  return 0;
}

}  // namespace

int part_rtstats(void) {
  pool_t *pool = pool_make(0, POOL_CPU, g_heap + 14 * MiB, 1 * MiB, g_heap + 14 * MiB, 0,
                           "pool_init of a CPU-visible pool for the rtstats part");
  if (!pool) return 1;
  tex_t *t = tex_make(0, pool, 0, FMT_RGBA16F, W, H, 1, 1, 0, 7);
  int bad = 0;
  if (t->L.size > 1 * MiB) {
    bad = fail("rtstats texture exceeds its pool");
  } else {
    // Set before the baselines and the first submission, so both runs are sampled.
    vk_rtstats_every(1);
    const u64 nan0 = vk_rtstats_hits(0), inf0 = vk_rtstats_hits(1), const0 = vk_rtstats_hits(2);
    // A failed first run skips the second, whose expected counts rest on it.
    bad = run(t, 0, nan0, inf0, const0) || run(t, 1, nan0, inf0, const0);
  }
  be->texture_release(t);
  be->pool_fini(pool);
  return bad;
}

}  // namespace vkexec_probe
