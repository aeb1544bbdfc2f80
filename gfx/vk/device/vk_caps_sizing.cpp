// Sizing defaults for settings left unset, from the GPU's kind and memory.
#include "gfx/vk/device/vk_caps.h"

u64 vk_default_sparse_mib(int discrete, u64 vram_mib) {
  if (!discrete) return 768;
  u64 v = vram_mib / 4 / 256 * 256;
  if (v > 3072) v = 3072;
  u64 floor = vram_mib < 3072 ? 256 : 768;
  return v < floor ? floor : v;
}

u64 vk_default_mem_limit_mib(u64 ram_mib, u64 carveout_mib) {
  u64 share = 2 * ram_mib / 5 / 256 * 256;
  return carveout_mib + (share > 4096 ? share : 4096);
}

u64 vk_default_tex_pool_blocks(int discrete, u64 vram_mib) {
  if (!discrete || vram_mib == 0) return 0;
  u64 n = (vram_mib + 511) / 512;
  return n > 8 ? 8 : n;
}
