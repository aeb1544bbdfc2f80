// A texture lookup as a present or a transfer makes it: vk_texture_get of a texture the registry
// already holds (key built, found under the registry lock, freshness asked, use noted), against
// std::unordered_map over the same 64-byte keys under a lock of the same kind. 1024 textures in
// GPU-only storage, looked up in a shuffled order, in alternating batches of 256, each batch timed
// on its own. Counters: both times per lookup and map time / registry time as x_map.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <unordered_map>
#include <vector>

#include "bench/bench_vk_tex.h"
#include "gfx/qgx/api/qgx_obj.h"
#include "gfx/qgx/tex/qgx_tex.h"
#include "gfx/vk/device/vk_device.h"
#include "gfx/vk/mem/upload/vk_upload.h"
#include "gfx/vk/tex/reg/tex_reg_int.h"
#include "gfx/vk/tex/reg/vk_tex_reg.h"
#include "platform/plat_clock.h"

namespace {

constexpr size_t kTextures = 1024;

struct KeyBytes {
  TexKey k;
  bool operator==(const KeyBytes &o) const { return memcmp(&k, &o.k, sizeof k) == 0; }
};
struct KeyHash {
  size_t operator()(const KeyBytes &b) const { return (size_t)qgx_hm_hash(&b.k, sizeof b.k); }
};

void BM_VkTextureGetRatio(benchmark::State &state) NO_THREAD_SAFETY_ANALYSIS {
  if (!bench_vk_tex_device(state)) return;
  // Textures of assorted small sizes and formats in GPU-only storage: found, never uploaded.
  std::vector<tex_t> texs(kTextures);
  std::unordered_map<KeyBytes, VkTexImage *, KeyHash> map;
  PlatMutex map_lock;
  const i32 formats[4] = {QGX_FORMAT_RGBA8, QGX_FORMAT_RGBA8_SRGB, QGX_FORMAT_RGB10A2, QGX_FORMAT_BGRA8};
  for (size_t i = 0; i < kTextures; i++) {
    tex_t &t = texs[i];
    t.magic = QGX_TEX_MAGIC;
    t.d.target = QGX_TEXTURE_TARGET_2D;
    t.d.format = formats[i % 4];
    t.d.width = 4u << (i % 3);
    t.d.height = 4;
    t.d.depth = t.d.levels = 1;
    qgx_tex_layout(&t.d, &t.L);
    t.mem = TEX_GPU_ONLY_LO + 0x10000 * i;
    t.serial = i + 1;
    VkTexImage *img = vk_texture_get(&t);
    if (!img) {
      state.SkipWithError("no image");
      return;
    }
    KeyBytes kb;
    make_key(&t, &kb.k);
    map.emplace(kb, img);
  }
  std::vector<u32> order(kTextures);
  for (u32 i = 0; i < kTextures; i++) order[i] = i;
  std::shuffle(order.begin(), order.end(), std::mt19937_64(7));

  double get_ns = 0, map_ns = 0;
  size_t at = 0;
  for (auto _ : state) {
    const size_t start = at;
    const u64 t0 = plat_now_ns();
    for (int i = 0; i < 256; i++) benchmark::DoNotOptimize(vk_texture_get(&texs[order[at++ % kTextures]]));
    const u64 t1 = plat_now_ns();
    at = start;
    for (int i = 0; i < 256; i++) {
      KeyBytes kb;
      make_key(&texs[order[at++ % kTextures]], &kb.k);
      plat_mutex_lock(&map_lock);
      auto it = map.find(kb);
      VkTexImage *img = it == map.end() ? nullptr : it->second;
      plat_mutex_unlock(&map_lock);
      benchmark::DoNotOptimize(img);
    }
    const u64 t2 = plat_now_ns();
    get_ns += (double)(t1 - t0);
    map_ns += (double)(t2 - t1);
  }
  const double n = (double)state.iterations() * 256;
  state.counters["texture_get_ns"] = n > 0 ? get_ns / n : 0;
  state.counters["map_ns"] = n > 0 ? map_ns / n : 0;
  state.counters["x_map"] = get_ns > 0 ? map_ns / get_ns : 0;
  for (tex_t &t : texs) vk_texture_release(&t);
  vk_upload_flush(1);
  vk_mem_collect();
}
BENCHMARK(BM_VkTextureGetRatio);

}  // namespace
