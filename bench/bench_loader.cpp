// What the loader spends on the game's modules: SHA-256 over a module-sized buffer on both
// compression paths (with OpenSSL's on the same bytes beside them) and LZ4 block decoding of a
// segment.
#include <benchmark/benchmark.h>
#include <lz4.h>
#include <openssl/sha.h>

#include <cstring>
#include <vector>

#include "core/base/sha256.h"
#include "core/boot/ldr_int.h"
#include "platform/plat_clock.h"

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

// The one-call hash on whichever path the process uses, beside OpenSSL's on the same bytes in the
// same process, in turns (which goes first alternates), so a busy machine slows both alike.
// x_openssl is this hash's speed over OpenSSL's.
void BM_Sha256VsOpenssl(benchmark::State &state) {
  const std::vector<u8> &b = module_bytes();
  u8 ours[32], theirs[32];
  u64 ours_ns = 0, theirs_ns = 0;
  bool first = true;
  for (auto _ : state) {
    for (int turn = 0; turn < 2; turn++) {
      const bool mine = (turn == 0) == first;
      const u64 t0 = plat_now_ns();
      if (mine)
        sha256(b.data(), b.size(), ours);
      else
        SHA256(b.data(), b.size(), theirs);
      (mine ? ours_ns : theirs_ns) += plat_now_ns() - t0;
    }
    first = !first;
    if (memcmp(ours, theirs, 32) != 0) {
      state.SkipWithError("the two hashes differ");
      return;
    }
  }
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)b.size());
  const double gb = (double)b.size() * (double)state.iterations();
  state.counters["GBps"] = ours_ns ? gb / (double)ours_ns : 0;
  state.counters["openssl_GBps"] = theirs_ns ? gb / (double)theirs_ns : 0;
  state.counters["x_openssl"] = ours_ns ? (double)theirs_ns / (double)ours_ns : 0;
  state.counters["path"] = sha256_path();
}
BENCHMARK(BM_Sha256VsOpenssl)->Unit(benchmark::kMillisecond)->UseRealTime();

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
