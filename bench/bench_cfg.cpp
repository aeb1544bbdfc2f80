// cfg_get is polled every frame by components with live settings: the cost of a lookup from
// the environment, from the file's entries and of a miss, with a store of a typical size.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "core/base/cfg.h"

namespace {

// A store of 48 file entries (FPS is the last one) and one setting in the environment.
void fill_store(void) {
  static bool done;
  if (done) return;
  done = true;
  std::string path = "/tmp/kzv-bench-cfg." + std::to_string(getpid()) + ".ini";
  FILE *f = fopen(path.c_str(), "w");
  for (int i = 0; i < 47; i++) fprintf(f, "key_%d = %d\n", i, i);
  fprintf(f, "fps = 60\n");
  fclose(f);
  cfg_set_dmi_dir("/nonexistent");
  setenv("KZV_DEVICE_PROFILE", "desktop", 1);
  cfg_load(path.c_str());
  unlink(path.c_str());
  setenv("KZV_VOLUME", "40", 1);
}

void BM_CfgGetFromEnvironment(benchmark::State &state) {
  fill_store();
  for (auto _ : state) benchmark::DoNotOptimize(cfg_get("KZV_VOLUME"));
}
BENCHMARK(BM_CfgGetFromEnvironment);

void BM_CfgGetFromFile(benchmark::State &state) {
  fill_store();
  for (auto _ : state) benchmark::DoNotOptimize(cfg_get("KZV_FPS"));
}
BENCHMARK(BM_CfgGetFromFile);

void BM_CfgGetMissing(benchmark::State &state) {
  fill_store();
  for (auto _ : state) benchmark::DoNotOptimize(cfg_get("KZV_FULLSCREEN"));
}
BENCHMARK(BM_CfgGetMissing);

void BM_CfgValueDefault(benchmark::State &state) {
  fill_store();
  for (auto _ : state) benchmark::DoNotOptimize(cfg_value("KZV_QUICK_RACE"));
}
BENCHMARK(BM_CfgValueDefault);

void BM_CfgVersion(benchmark::State &state) {
  for (auto _ : state) benchmark::DoNotOptimize(cfg_version());
}
BENCHMARK(BM_CfgVersion);

}  // namespace
