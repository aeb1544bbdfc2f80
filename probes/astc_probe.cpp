// --probe-astc: the GPU ASTC decoder against the CPU decoder, bit for bit, on every footprint
// (linear and sRGB, two levels, partial edge blocks) with random valid, void-extent and invalid
// blocks; then, when decoded ASTC is re-encoded as BC7, the BC7 and BC1 encoders within fixed
// bounds; then both decoders timed. The first failing case ends the checks; validation errors
// fail a run whose checks passed.
#include <cstdio>

#include "gfx/vk/device/vk_device.h"
#include "gfx/vk/mem/pool/vk_pool.h"
#include "gfx/vk/tex/vk_astc.h"
#include "probes/astc_probe_int.h"
#include "probes/probes.h"

namespace astc_probe {

namespace {

constexpr u8 kFootprints[14][2] = {{4, 4}, {5, 4}, {5, 5}, {6, 5}, {6, 6}, {8, 5}, {8, 6},
                                   {8, 8}, {10, 5}, {10, 6}, {10, 8}, {10, 10}, {12, 10}, {12, 12}};

struct BcCase {
  const char *name;
  int bw, bh;
  u32 cols, rows;
  BcKind kind;
};
constexpr BcCase kBcCases[] = {
    {"BC7", 4, 4, 37, 23, BC_BC7},    {"BC7", 8, 8, 37, 23, BC_BC7},   {"BC7", 12, 12, 37, 23, BC_BC7},
    {"BC7", 8, 8, 600, 300, BC_BC7},  {"BC1", 8, 8, 37, 23, BC_BC1},   {"BC1", 8, 8, 600, 300, BC_BC1},
    {"BC7 alpha 0", 8, 8, 37, 23, BC_BC7_ALPHA0},
};

// Every case in order; 1 at the first failure.
int checks(void) {
  for (int srgb = 0; srgb < 2; ++srgb)
    for (const auto &f : kFootprints)
      if (test_case(f[0], f[1], srgb != 0, 37, 23)) return 1;
  if (test_case(6, 6, false, 560, 560) || test_case(10, 10, true, 340, 340)) return 1;
  if (vk_astc_bc7()) {
    for (const BcCase &c : kBcCases)
      if (bc7_case(c.name, c.bw, c.bh, c.cols, c.rows, c.kind)) return 1;
  } else {
    printf("probe-astc: BC7 re-encoding off (KZV_ASTC_BC7=1 tests it)\n");
  }
  for (int k = 0; k < kKinds; ++k)
    if (!g_bucket[k]) {
      printf("probe-astc: FAIL no valid %s block was generated\n", kKindNames[k]);
      return 1;
    }
  for (int fp : {0, 4, 7, 13}) timing(kFootprints[fp][0], kFootprints[fp][1]);
  return 0;
}

}  // namespace

}  // namespace astc_probe

int probe_astc(void) {
  using namespace astc_probe;
  g_rng = 0x2545F4914F6CDD1Dull;
  for (u64 &b : g_bucket) b = 0;
  g_blocks = g_texels = g_void = g_err = 0;
  if (!vk_init()) {
    printf("probe-astc: FAIL vk_init\n");
    return 1;
  }
  printf("probe-astc: GPU %s, textureCompressionASTC_LDR %d, mode %d\n", vk_ctx()->props.deviceName,
         vk_ctx()->has_astc_ldr, vk_astc_mode());
  int bad = 0;
  if (!vk_astc_gpu()) {
    printf("probe-astc: FAIL the compute decoder is not available (KZV_ASTC=cpu or pipeline creation failed)\n");
    bad = 1;
  }
  if (!bad) bad = checks();
  vk_mem_shutdown();
  vk_shutdown();
  const long errors = (long)vk_validation_errors_total();
  if (bad || errors) {
    printf("probe-astc: FAILED (%s, %ld validation errors)\n", bad ? "a check failed" : "checks passed", errors);
    return 1;
  }
  printf("probe-astc: passed (14 footprints x linear/sRGB, %llu blocks, %llu texels bit-exact with astc_decode_ldr; "
         "valid blocks by kind: 1p %llu, 2p %llu, 3p %llu, 4p %llu, dual 1p %llu, dual 2p %llu, dual 3p %llu; %llu "
         "void extents, %llu random error blocks; 0 validation errors)\n",
         (unsigned long long)g_blocks, (unsigned long long)g_texels, (unsigned long long)g_bucket[0],
         (unsigned long long)g_bucket[1], (unsigned long long)g_bucket[2], (unsigned long long)g_bucket[3],
         (unsigned long long)g_bucket[4], (unsigned long long)g_bucket[5], (unsigned long long)g_bucket[6],
         (unsigned long long)g_void, (unsigned long long)g_err);
  return 0;
}
