// The boot prewarm of N pipelines from a key file, without and with the saved pipeline cache: the
// two times, their ratio and the cache's size. Run it on the Vulkan device the program would use
// (VK_DRIVER_FILES chooses the driver). A driver that keeps only a bare cache header (the software
// one does) gives a ratio of about 1.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "gfx/vk/device/vk_device.h"
#include "gfx/vk/pipe/keys/keys_int.h"
#include "gfx/vk/pipe/store/gfx_shader_int.h"
#include "platform/plat_clock.h"
#include "platform/plat_file.h"

namespace {

std::string text_of(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

void put(const std::string &path, const std::string &bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), (std::streamsize)bytes.size());
}

std::string hex(const u8 *id) {
  char h[65];
  for (int i = 0; i < 32; ++i) snprintf(h + 2 * i, 3, "%02x", id[i]);
  return h;
}

struct World {
  std::string dir, cache, keys;
  u8 vs_id[32], fs_id[32];

  explicit World(int n) {
    dir = std::string(KZV_TEST_TMP) + "/bench_pipe_prewarm";
    std::string spirv = dir + "/spirv";
    plat_file_mkdir_p(spirv.c_str());
    for (int i = 0; i < 32; ++i) {
      vs_id[i] = (u8)(0x11 + i);
      fs_id[i] = (u8)(0x91 + i);
    }
    const char *mods = KZV_STORE_MODULES, *src = KZV_STORE_MODULE_SRC;
    put(spirv + "/" + hex(vs_id) + ".spv", text_of(std::string(mods) + "/io.vert.spv"));
    put(spirv + "/" + hex(vs_id) + ".res.json", text_of(std::string(src) + "/io.vert.res.json"));
    put(spirv + "/" + hex(fs_id) + ".spv", text_of(std::string(mods) + "/tex.frag.spv"));
    put(spirv + "/" + hex(fs_id) + ".res.json", text_of(std::string(src) + "/tex.frag.res.json"));
    setenv("KZV_SPIRV", spirv.c_str(), 1);
    cache = dir + "/pipeline-cache.bin";
    keys = dir + "/pipeline-keys.bin";
    setenv("KZV_PIPELINE_CACHE", cache.c_str(), 1);
    // N states of the two shaders, apart in their alpha test (its function and reference are in
    // every pipeline's key, whatever the device sets dynamically).
    std::string b(reinterpret_cast<const char *>(&keys_header), sizeof keys_header);
    GfxShader vs{}, fs{};
    memcpy(vs.iid, vs_id, 32);
    memcpy(fs.iid, fs_id, 32);
    for (int i = 0; i < n; ++i) {
      VkPipeState s;
      vk_pipe_state_defaults(&s);
      s.vs = &vs;
      s.fs = &fs;
      s.alpha_ref = (float)i / (float)n;
      st_put(s.color, color_st::alpha_func, 1 + i % 7);
      s.color_fmt[0] = 37;  // R8G8B8A8_UNORM
      KeyRec r;
      rec_fill(&s, &r);
      b.append(reinterpret_cast<const char *>(&r), sizeof r);
    }
    put(keys, b);
  }
  // The settings go with the world: later rows (and the programs they start) use their own.
  ~World() {
    unsetenv("KZV_SPIRV");
    unsetenv("KZV_PIPELINE_CACHE");
  }
};

// A fresh start of the pipeline side: no registry, no records, no pipelines.
void fresh(void) {
  vk_pipeline_shutdown();
  keys_test_reset();
  plat_mutex_lock(&g_pipe.lock);
  g_async.on = 1;
  plat_mutex_unlock(&g_pipe.lock);
  gfx_shader_test_reset();
}

// One start's prewarm in ms, from the registry's opening on.
double prewarm_ms(void) {
  fresh();
  u64 t = plat_now_ns();
  vk_pipeline_prewarm();
  double ms = (double)(plat_now_ns() - t) / 1e6;
  vk_pipeline_save();
  return ms;
}

void BM_PrewarmWithAndWithoutCache(benchmark::State &state) {
  if (!vk_init()) {
    state.SkipWithError("no Vulkan device");
    return;
  }
  World w((int)state.range(0));
  double cold = 0, warm = 0;
  i64 bytes = 0;
  for (auto _ : state) {
    plat_file_delete(w.cache.c_str());
    double c = prewarm_ms();
    bytes = plat_file_size(w.cache.c_str());
    double h = prewarm_ms();
    cold += c;
    warm += h;
    state.SetIterationTime((c + h) / 1000.0);
  }
  fresh();
  double n = (double)state.iterations();
  state.counters["cold_ms"] = cold / n;
  state.counters["cached_ms"] = warm / n;
  state.counters["ratio"] = warm > 0 ? cold / warm : 0;
  state.counters["cache_bytes"] = (double)bytes;
}
BENCHMARK(BM_PrewarmWithAndWithoutCache)->Arg(16)->Arg(64)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
