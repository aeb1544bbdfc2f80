// What a draw pays to choose its shader: a specialised shader reads only its fixed words, a
// watched one all its words on every fourth draw, a decided one none; the records are looked up
// among many.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include "gfx/vk/pipe/pick/pick_int.h"
#include "gfx/vk/pipe/store/gfx_shader_int.h"

namespace {

enum : u32 {
  OP_CAPABILITY = 17,
  OP_MEMORY_MODEL = 14,
  OP_ENTRY_POINT = 15,
  OP_EXECUTION_MODE = 16,
  OP_DECORATE = 71,
  OP_TYPE_VOID = 19,
  OP_TYPE_BOOL = 20,
  OP_TYPE_FUNCTION = 33,
  OP_SC_FALSE = 49,
  OP_FUNCTION = 54,
  OP_FUNCTION_END = 56,
  OP_LABEL = 248,
  OP_RETURN = 253,
  DEC_SC_ID = 1,
  OTHERS = 2048,
};

// A shader with n candidate words and the smallest valid compute module holding the flag
// constant of each, which is all a variant needs (a variant must pass the validator).
GfxShader *bench_shader(u32 n) {
  GfxShader *s = static_cast<GfxShader *>(calloc(1, sizeof(GfxShader)));
  s->nspec = (int)n;
  s->spec = static_cast<u32 *>(malloc(n * 4 + 4));
  for (u32 k = 0; k < n; ++k) s->spec[k] = (3u << 16) | (k * 4);
  // Ids: 1 to n the constants, then bool, void, the function type, main and its label.
  const u32 t_bool = n + 1, t_void = n + 2, t_fn = n + 3, main = n + 4, label = n + 5;
  std::vector<u32> w = {0x07230203, 0x10000, 0, n + 6, 0};
  w.insert(w.end(), {(2u << 16) | OP_CAPABILITY, 1});                              // Shader
  w.insert(w.end(), {(3u << 16) | OP_MEMORY_MODEL, 0, 1});                         // Logical GLSL450
  w.insert(w.end(), {(5u << 16) | OP_ENTRY_POINT, 5, main, 0x6e69616d, 0});       // GLCompute "main"
  w.insert(w.end(), {(6u << 16) | OP_EXECUTION_MODE, main, 17, 1, 1, 1});          // LocalSize 1 1 1
  for (u32 k = 0; k < n; ++k) w.insert(w.end(), {(4u << 16) | OP_DECORATE, 1 + k, DEC_SC_ID, 2 * k});
  w.insert(w.end(), {(2u << 16) | OP_TYPE_BOOL, t_bool});
  for (u32 k = 0; k < n; ++k) w.insert(w.end(), {(3u << 16) | OP_SC_FALSE, t_bool, 1 + k});
  w.insert(w.end(), {(2u << 16) | OP_TYPE_VOID, t_void, (3u << 16) | OP_TYPE_FUNCTION, t_fn, t_void});
  w.insert(w.end(), {(5u << 16) | OP_FUNCTION, t_void, main, 0, t_fn, (2u << 16) | OP_LABEL, label,
                     (1u << 16) | OP_RETURN, (1u << 16) | OP_FUNCTION_END});
  s->words = w.size();
  s->spirv = static_cast<u32 *>(malloc(w.size() * 4));
  for (size_t i = 0; i < w.size(); ++i) s->spirv[i] = w[i];
  return s;
}

void read_words(void *, const u32 *indices, u32 count, u32 *values, u8 *known) {
  for (u32 j = 0; j < count; ++j) {
    values[j] = indices ? indices[j] : j;
    known[j] = 1;
  }
}

// Fresh records: OTHERS shaders decided without a variant, then s watched for frames frames.
struct World {
  std::vector<GfxShader *> all;
  GfxShader *s;
  World(u32 words, u64 frames) {
    setenv("KZV_SPEC", "1", 1);
    vk_spec_test_reset();
    for (u32 i = 0; i < OTHERS; ++i) {
      all.push_back(bench_shader(0));
      vk_spec_pick(all.back(), 1, read_words, nullptr);
    }
    s = bench_shader(words);
    all.push_back(s);
    // The 32nd read comes with the 125th draw.
    for (int d = 0; d < 125; ++d) vk_spec_pick(s, 1 + (d == 124 ? frames : 0), read_words, nullptr);
  }
  ~World() {
    vk_spec_test_reset();
    for (GfxShader *g : all) shader_free(g);
    unsetenv("KZV_SPEC");
  }
};

void BM_PickSpecialised(benchmark::State &state) {
  World w((u32)state.range(0), SPEC_WATCH_FRAMES);
  SpecView v{};
  if (!vk_spec_view(w.s, &v) || v.state != SPEC_SPECIALISED) state.SkipWithError("not specialised");
  for (auto _ : state) benchmark::DoNotOptimize(vk_spec_pick(w.s, 500, read_words, nullptr));
}
BENCHMARK(BM_PickSpecialised)->Arg(4)->Arg(64);

void BM_PickWatching(benchmark::State &state) {
  World w((u32)state.range(0), 0);  // all draws on one frame: never decided
  for (auto _ : state) benchmark::DoNotOptimize(vk_spec_pick(w.s, 1, read_words, nullptr));
}
BENCHMARK(BM_PickWatching)->Arg(4)->Arg(64);

void BM_PickDecidedPlain(benchmark::State &state) {
  World w(0, 0);
  for (auto _ : state) benchmark::DoNotOptimize(vk_spec_pick(w.s, 1, read_words, nullptr));
}
BENCHMARK(BM_PickDecidedPlain);

}  // namespace
