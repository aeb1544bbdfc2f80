// What the loader spends on the game's modules: SHA-256 over a module-sized buffer on both
// compression paths (with the system's sha256sum on the same bytes beside them) and LZ4 block
// decoding of a segment.
#include <benchmark/benchmark.h>
#include <lz4.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/base/sha256.h"
#include "core/boot/ldr_int.h"

namespace {

constexpr size_t kBytes = 32u << 20;

// Bytes like a module's: code-like words with runs of zeros, so LZ4 has work of both kinds.
const std::vector<u8> &module_bytes() {
  static std::vector<u8> b;
  if (b.empty()) {
    b.resize(kBytes);
    u64 x = 0x9E3779B97F4A7C15ull;
    for (size_t i = 0; i < kBytes; i += 8) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      u64 w = (i / 4096) % 4 == 3 ? 0 : (x & 0xFFFF00FF00FFull) | 0xD5000000ull;
      memcpy(&b[i], &w, 8);
    }
  }
  return b;
}

void run_blocks(benchmark::State &state, void (*fn)(u32 *, const u8 *, size_t)) {
  const std::vector<u8> &b = module_bytes();
  u32 h[8] = {};
  for (auto _ : state) {
    fn(h, b.data(), b.size() / 64);
    benchmark::DoNotOptimize(h);
  }
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)b.size());
}

void BM_Sha256Portable(benchmark::State &state) { run_blocks(state, sha256_blocks_portable); }
BENCHMARK(BM_Sha256Portable)->Unit(benchmark::kMillisecond);

void BM_Sha256Extensions(benchmark::State &state) {
  if (!sha256_have_ni()) {
    state.SkipWithError("no SHA extensions on this processor");
    return;
  }
  run_blocks(state, sha256_blocks_ni);
}
BENCHMARK(BM_Sha256Extensions)->Unit(benchmark::kMillisecond);

// The system's tool on the same bytes from a file (page cache), including its start-up.
void BM_Sha256sumTool(benchmark::State &state) {
  const std::vector<u8> &b = module_bytes();
  std::string path = "/tmp/kzv-bench-sha." + std::to_string(getpid());
  FILE *f = fopen(path.c_str(), "wb");
  fwrite(b.data(), 1, b.size(), f);
  fclose(f);
  std::string cmd = "sha256sum " + path + " > /dev/null";
  for (auto _ : state) {
    if (system(cmd.c_str()) != 0) {
      state.SkipWithError("sha256sum failed");
      break;
    }
  }
  unlink(path.c_str());
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)b.size());
}
BENCHMARK(BM_Sha256sumTool)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Lz4SegmentDecode(benchmark::State &state) {
  const std::vector<u8> &b = module_bytes();
  std::vector<u8> file(0x100 + (size_t)LZ4_compressBound((int)b.size()));
  int n = LZ4_compress_default(reinterpret_cast<const char *>(b.data()), reinterpret_cast<char *>(file.data() + 0x100),
                               (int)b.size(), (int)(file.size() - 0x100));
  Seg s{0x100, 0, (u32)b.size(), (u32)n, 1};
  std::vector<u8> out(b.size());
  LdrErr err;
  for (auto _ : state) {
    if (!xem_decode(file.data(), s, out.data(), "bench", 0, &err)) {
      state.SkipWithError(err.text);
      break;
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)b.size());
  state.counters["ratio"] = (double)b.size() / n;
}
BENCHMARK(BM_Lz4SegmentDecode)->Unit(benchmark::kMillisecond);

}  // namespace
