// --probe-vkmem: the texture-data paths of the front end that run on the CPU (block-linear copies,
// box reads and writes, ASTC), then on the GPU the Vulkan memory layer as the back end uses it.
// The CPU part stops at its first failure without starting Vulkan; the GPU part's result and
// the validation-error count decide the summary after the shutdown.
#include <cstdarg>
#include <cstdio>

#include "gfx/vk/device/vk_device.h"
#include "gfx/vk/mem/pool/vk_pool.h"
#include "probes/probes.h"
#include "probes/vkmem_probe_int.h"

namespace vkmem_probe {

u64 g_rng;
u32 g_cases, g_astc_blocks;
u32 n_mapped, n_supported, n_unsupported, n_unmapped, n_fallback;
u32 g_gpu_checks;
u64 g_gpu_seen, g_rf_seen[2];

u8 rnd8(void) {
  g_rng ^= g_rng << 13;
  g_rng ^= g_rng >> 7;
  g_rng ^= g_rng << 17;
  return (u8)(g_rng >> 32);
}

void rnd_fill(void *p, size_t n) {
  u8 *b = (u8 *)p;
  for (size_t i = 0; i < n; i++) b[i] = rnd8();
}

void fail(const char *fmt, ...) {
  printf("probe-vkmem: FAIL ");
  va_list ap;
  va_start(ap, fmt);
  vprintf(fmt, ap);
  va_end(ap);
  printf("\n");
  fflush(stdout);
}

}  // namespace vkmem_probe

int probe_vkmem(void) {
  using namespace vkmem_probe;
  g_rng = 0x9E3779B97F4A7C15ull;
  g_cases = g_astc_blocks = g_gpu_checks = 0;
  n_mapped = n_supported = n_unsupported = n_unmapped = n_fallback = 0;
  g_gpu_seen = g_rf_seen[0] = g_rf_seen[1] = 0;

  if (test_deswizzle() || test_box() || test_astc()) return 1;
  if (!vk_init()) {
    printf("probe-vkmem: FAIL vk_init\n");
    return 1;
  }
  printf("probe-vkmem: GPU %s\n", vk_ctx()->props.deviceName);
  if (test_formats()) return 1;
  printf("probe-vkmem: cpu part passed (%u deswizzle cases, %u astc blocks, formats: %u mapped, %u supported by the "
         "GPU, %u unsupported by the GPU, %u unmapped, %u with a fallback)\n",
         g_cases, g_astc_blocks, n_mapped, n_supported, n_unsupported, n_unmapped, n_fallback);
  fflush(stdout);

  const int bad = test_gpu();
  vk_mem_shutdown();
  vk_shutdown();
  const long errors = (long)vk_validation_errors_total();
  if (bad || errors) {
    printf("probe-vkmem: FAILED (%s, %ld validation errors)\n", bad ? "a GPU check failed" : "GPU checks passed",
           errors);
    return 1;
  }
  printf("probe-vkmem: passed (%u deswizzle cases, %u astc blocks, %u formats mapped, %u GPU checks, GPU writes seen "
         "by write watch %llu/32 pages, ReadFile seen %llu/2 buffered and %llu/2 unbuffered, 0 validation errors)\n",
         g_cases, g_astc_blocks, n_mapped, g_gpu_checks, (unsigned long long)g_gpu_seen,
         (unsigned long long)g_rf_seen[0], (unsigned long long)g_rf_seen[1]);
  return 0;
}
