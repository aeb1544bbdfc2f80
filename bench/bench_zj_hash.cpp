// The ZJ reader's integrity primitives over 1 MiB: CRC-32C through the slicing-by-8 tables and
// through the crc32 instruction, SHA-256 through the portable compression and the SHA
// extensions. Bytes per second is the figure to compare.
#include <benchmark/benchmark.h>

#include <vector>

#include "sdk/fs/zjformat/zj_int.h"

namespace {

constexpr size_t kBytes = 1u << 20;

const std::vector<uint8_t> &input() {
  static const std::vector<uint8_t> data = [] {
    std::vector<uint8_t> d(kBytes);
    uint32_t x = 1;
    for (auto &b : d) {
      x = x * 1103515245u + 12345u;
      b = uint8_t(x >> 24);
    }
    return d;
  }();
  return data;
}

void BM_ZjCrc32cTable(benchmark::State &state) {
  const auto &d = input();
  for (auto _ : state)
    benchmark::DoNotOptimize(zj::detail::crc32c_table(0xFFFFFFFFu, d.data(), d.size()));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBytes));
}
BENCHMARK(BM_ZjCrc32cTable);

void BM_ZjCrc32cHardware(benchmark::State &state) {
  if (!zj::detail::crc32c_hardware_available()) {
    state.SkipWithError("no SSE4.2");
    return;
  }
  const auto &d = input();
  for (auto _ : state)
    benchmark::DoNotOptimize(zj::detail::crc32c_hardware(0xFFFFFFFFu, d.data(), d.size()));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBytes));
}
BENCHMARK(BM_ZjCrc32cHardware);

void sha_blocks(benchmark::State &state, zj::detail::Sha256BlocksFn fn) {
  const auto &d = input();
  for (auto _ : state) {
    uint32_t s[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                     0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    fn(s, d.data(), d.size() / 64);
    benchmark::DoNotOptimize(s[0]);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBytes));
}

void BM_ZjSha256Portable(benchmark::State &state) {
  sha_blocks(state, zj::detail::sha256_blocks_portable);
}
BENCHMARK(BM_ZjSha256Portable);

void BM_ZjSha256Hardware(benchmark::State &state) {
  if (!zj::detail::sha256_hardware_available()) {
    state.SkipWithError("no SHA extensions");
    return;
  }
  sha_blocks(state, zj::detail::sha256_blocks_hardware);
}
BENCHMARK(BM_ZjSha256Hardware);

}  // namespace
