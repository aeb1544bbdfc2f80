// The offline pre-encoder's BC7 block encoder: every mode, up to 64 partitions ranked by an
// estimate, linear error with equal channel weights, least-squares endpoint refinement.
#include "gfx/vk/tex/bc7/bc7enc_c.h"

#include "gfx/vk/tex/bc7/bc7_int.h"

namespace {

// Written once by bc7enc_c_init (under the tables' once-flag), read-only afterwards.
Bc7Params g_params;

void set_params(void) {
  Bc7Params p{};
  p.mode_mask = 0xFF;
  p.max_partitions = 64;
  for (float &w : p.weights) w = 1.0f;
  p.effort = 4;
  p.least_squares = true;
  p.estimate_parts = true;
  for (float &w : p.mode_weight) w = 1.0f;
  g_params = p;
}

}  // namespace

const Bc7Params &bc7_params(void) { return g_params; }

void bc7enc_c_init(void) {
  static const bool once = (bc7_tables_build(), set_params(), true);
  (void)once;
}

void bc7enc_c_block(u8 out16[16], const u8 rgba64[64]) { bc7_encode(g_params, rgba64, out16); }
