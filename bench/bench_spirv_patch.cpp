// The SPIR-V rewrites made just before a shader module is created (binding offset, set move,
// dual-source output, added vertex outputs, alpha test, interlock and cull fix-up, workgroup
// clamp) on the test title's modules, in MB/s of input module, beside SPIR-V Tools on the same
// modules: the validator and, when the package ships it, an optimiser round trip (parse into its
// IR and write back, no passes, no validation: the least any rewrite through it costs).
//
// Each rewrite's line also carries x_validate and x_opt: how many times longer the validator and
// the optimiser round trip take on its module than the rewrite itself.
#include <benchmark/benchmark.h>
#include <spirv-tools/libspirv.h>

#ifdef KZV_HAVE_SPIRV_OPT
#include <spirv-tools/optimizer.hpp>
#endif

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "gfx/vk/pipe/spirv/spirv_patch.h"

namespace {

using Words = std::vector<u32>;
using Clock = std::chrono::steady_clock;

// <build>/title-gen/spirv/glsl/<name>.spv, empty when missing.
Words title_module(const char *name) {
  std::string path = std::string(KZV_TITLE_SPIRV_GEN) + "/glsl/" + name + ".spv";
  Words w;
  FILE *f = fopen(path.c_str(), "rb");
  if (!f) return w;
  u32 word;
  while (fread(&word, 4, 1, f) == 1) w.push_back(word);
  fclose(f);
  return w;
}

spv_target_env env_of(const Words &w) {
  return w[1] >= 0x10600 ? SPV_ENV_VULKAN_1_3 : w[1] >= 0x10300 ? SPV_ENV_VULKAN_1_1 : SPV_ENV_VULKAN_1_0;
}

struct Rewrite {
  const char *name;
  const char *module;
  u32 *(*run)(const Words &w, size_t *n);
};

u32 *run_rebind(const Words &w, size_t *n) {
  *n = w.size();
  return spirv_rebind(w.data(), w.size(), 16);
}
u32 *run_set(const Words &w, size_t *n) {
  *n = w.size();
  return spirv_set(w.data(), w.size(), 1);
}
u32 *run_dual_source(const Words &w, size_t *n) { return spirv_dual_source(w.data(), w.size(), n); }
u32 *run_add_outputs(const Words &w, size_t *n) {
  GfxShaderIo io[32] = {};
  io[3] = {0, 4, 0};
  io[5] = {1, 2, 0};
  return spirv_add_outputs(w.data(), w.size(), (1u << 3) | (1u << 5), io, n);
}
u32 *run_alpha_test(const Words &w, size_t *n) { return spirv_alpha_test(w.data(), w.size(), 4, 0.5f, n); }
u32 *run_fixup(const Words &w, size_t *n) { return spirv_fixup(w.data(), w.size(), n); }
u32 *run_clamp_shared(const Words &w, size_t *n) {
  u32 from = 0, to = 0;
  return spirv_clamp_shared(w.data(), w.size(), 32768, n, &from, &to);
}

const Rewrite rewrites[] = {
    {"rebind", "scene_ps", run_rebind},         {"set", "scene_ps", run_set},
    {"dual_source", "dual_ps", run_dual_source}, {"add_outputs", "scene_vs", run_add_outputs},
    {"alpha_test", "scene_ps", run_alpha_test},  {"fixup", "clip_vs", run_fixup},
    {"clamp_shared", "wrap_cs", run_clamp_shared},
};
const char *const modules[] = {"scene_ps", "dual_ps", "scene_vs", "clip_vs", "wrap_cs"};

bool validate(spv_context ctx, const Words &w) {
  spv_diagnostic diag = nullptr;
  spv_result_t r = spvValidateBinary(ctx, w.data(), w.size(), &diag);
  spvDiagnosticDestroy(diag);
  return r == SPV_SUCCESS;
}

#ifdef KZV_HAVE_SPIRV_OPT
bool opt_round_trip(spvtools::Optimizer &opt, const Words &w, std::vector<uint32_t> *out) {
  spvtools::OptimizerOptions o;
  o.set_run_validator(false);
  return opt.Run(w.data(), w.size(), out, o);
}
#endif

// Seconds per call of f, over at least 50 ms.
template <class F>
double seconds_per_call(F f) {
  Clock::time_point t0 = Clock::now();
  long n = 0;
  double elapsed = 0;
  do {
    f();
    ++n;
    elapsed = std::chrono::duration<double>(Clock::now() - t0).count();
  } while (elapsed < 0.05);
  return elapsed / (double)n;
}

void BM_SpirvRewrite(benchmark::State &state, const Rewrite *r) {
  Words w = title_module(r->module);
  if (w.size() < 5) {
    state.SkipWithError("the test title's module is missing");
    return;
  }
  size_t n = 0;
  u32 *probe = r->run(w, &n);
  if (!probe) {
    state.SkipWithError("the rewrite changes nothing in this module");
    return;
  }
  free(probe);
  Clock::time_point t0 = Clock::now();
  for (auto _ : state) {
    u32 *out = r->run(w, &n);
    benchmark::DoNotOptimize(out);
    free(out);
  }
  double per = std::chrono::duration<double>(Clock::now() - t0).count() / (double)state.iterations();
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)(w.size() * 4));

  spv_context ctx = spvContextCreate(env_of(w));
  state.counters["x_validate"] = seconds_per_call([&] { benchmark::DoNotOptimize(validate(ctx, w)); }) / per;
  spvContextDestroy(ctx);
#ifdef KZV_HAVE_SPIRV_OPT
  spvtools::Optimizer opt(env_of(w));
  std::vector<uint32_t> out;
  state.counters["x_opt"] = seconds_per_call([&] { benchmark::DoNotOptimize(opt_round_trip(opt, w, &out)); }) / per;
#endif
}

void BM_SpirvValidate(benchmark::State &state, const char *module) {
  Words w = title_module(module);
  if (w.size() < 5) {
    state.SkipWithError("the test title's module is missing");
    return;
  }
  spv_context ctx = spvContextCreate(env_of(w));
  if (!validate(ctx, w)) state.SkipWithError("the validator refuses the module");
  for (auto _ : state) benchmark::DoNotOptimize(validate(ctx, w));
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)(w.size() * 4));
  spvContextDestroy(ctx);
}

#ifdef KZV_HAVE_SPIRV_OPT
void BM_SpirvOptRoundTrip(benchmark::State &state, const char *module) {
  Words w = title_module(module);
  if (w.size() < 5) {
    state.SkipWithError("the test title's module is missing");
    return;
  }
  spvtools::Optimizer opt(env_of(w));
  std::vector<uint32_t> out;
  if (!opt_round_trip(opt, w, &out)) state.SkipWithError("the optimiser refuses the module");
  for (auto _ : state) benchmark::DoNotOptimize(opt_round_trip(opt, w, &out));
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)(w.size() * 4));
}
#endif

const int registered = [] {
  for (const Rewrite &r : rewrites)
    benchmark::RegisterBenchmark((std::string("BM_SpirvRewrite/") + r.name + "/" + r.module).c_str(),
                                 BM_SpirvRewrite, &r);
  for (const char *m : modules) {
    benchmark::RegisterBenchmark((std::string("BM_SpirvValidate/") + m).c_str(), BM_SpirvValidate, m);
#ifdef KZV_HAVE_SPIRV_OPT
    benchmark::RegisterBenchmark((std::string("BM_SpirvOptRoundTrip/") + m).c_str(), BM_SpirvOptRoundTrip, m);
#endif
  }
  return 0;
}();

}  // namespace
