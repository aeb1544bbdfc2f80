// The program key on every shader lookup: the length cache against a full scan, the hash over
// the program, and the reading of a reflection text.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "gfx/vk/pipe/store/gfx_shader_int.h"
#include "gfx/vk/pipe/store/qgx2_program.h"

namespace {

struct BenchProgram {
  std::vector<u8> control = std::vector<u8>(QGX2_CONTROL_BYTES, 0x5A);
  std::vector<u8> code;
  explicit BenchProgram(u32 len) {
    code.assign(len + 16, 0);
    for (u32 i = 0; i < len; ++i) code[i] = (u8)(1 + i % 251);
    u32 size = (u32)code.size();
    memcpy(control.data() + 68, &size, 4);
  }
};

void BM_ProgramLengthRemembered(benchmark::State &state) {
  BenchProgram p((u32)state.range(0));
  qgx2_program_cache_reset();
  for (auto _ : state) benchmark::DoNotOptimize(qgx2_program_length(p.control.data(), p.code.data()));
}
BENCHMARK(BM_ProgramLengthRemembered)->Arg(4096)->Arg(65536);

void BM_ProgramLengthScanned(benchmark::State &state) {
  BenchProgram p((u32)state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    qgx2_program_cache_reset();
    state.ResumeTiming();
    benchmark::DoNotOptimize(qgx2_program_length(p.control.data(), p.code.data()));
  }
}
BENCHMARK(BM_ProgramLengthScanned)->Arg(4096)->Arg(65536);

void BM_ProgramKey(benchmark::State &state) {
  BenchProgram p((u32)state.range(0));
  u8 key[32];
  for (auto _ : state) {
    qgx2_program_key(p.control.data(), p.code.data(), key);
    benchmark::DoNotOptimize(key);
  }
  state.SetBytesProcessed((int64_t)state.iterations() * (QGX2_CONTROL_BYTES + state.range(0)));
}
BENCHMARK(BM_ProgramKey)->Arg(4096)->Arg(65536);

void BM_ReflectText(benchmark::State &state) {
  std::string json = R"({"stage":"ps","cbufs":[)";
  for (int i = 0; i < 8; ++i) json += R"({"binding":)" + std::to_string(i) + R"(,"slot":)" + std::to_string(i) + "},";
  json += R"({}],"textures":[)";
  for (int i = 0; i < 16; ++i)
    json += R"({"binding":)" + std::to_string(20 + i) + R"(,"type":1,"format":"R8G8B8A8Unorm","handle":)" +
            std::to_string(8 + 2 * i) + "},";
  json += R"({}],"spec":[[1,64],[1,68],[1,72]]})";
  for (auto _ : state) {
    GfxShader *s = static_cast<GfxShader *>(calloc(1, sizeof(GfxShader)));
    s->reflection = strdup(json.c_str());
    s->reflection_size = json.size();
    reflect(s);
    benchmark::DoNotOptimize(s->nres[GFX_RES_TEX]);
    shader_free(s);
  }
}
BENCHMARK(BM_ReflectText);

}  // namespace
