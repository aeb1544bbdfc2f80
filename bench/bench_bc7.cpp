// The offline pre-encoder's BC7 encoder on a 512x512 picture made of tiles of every class of the
// tests' pictures (gradients, edges, noise, alpha ramps, text), on one thread and on every
// logical processor (rows of blocks handed out in turn), with the PSNR of the result over all
// RGBA bytes; the CPU model of the GPU's plain mode-6 re-encoder beside it for scale. Mpx/s
// (millions of texels per second) is the figure to compare.
#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>
#include <vector>

#include "gfx/vk/tex/bc7/bc7enc_c.h"
#include "tests/vk/tex/bc7/bc7_decode.h"
#include "tests/vk/tex/bc7/bc7_gpu_model.h"
#include "tests/vk/tex/bc7/bc7_images.h"

namespace {

constexpr int SIZE = 512, BLOCKS = SIZE / 4;

const std::vector<u8> &picture(void) {
  static const std::vector<u8> p = bc7_test_mixed(SIZE, SIZE);
  return p;
}

// Encodes the picture with threads threads taking block rows in turn.
void encode(Bc7BlockFn enc, int threads, std::vector<u8> *out) {
  const std::vector<u8> &img = picture();
  std::atomic<int> next{0};
  auto work = [&] {
    for (int y; (y = next++) < BLOCKS;)
      for (int x = 0; x < BLOCKS; x++) {
        u8 px[64];
        bc7_test_gather(img.data(), SIZE, SIZE, x, y, px);
        enc(&(*out)[16 * (y * BLOCKS + x)], px);
      }
  };
  std::vector<std::thread> pool;
  for (int i = 1; i < threads; i++) pool.emplace_back(work);
  work();
  for (std::thread &t : pool) t.join();
}

void run(benchmark::State &state, Bc7BlockFn enc, int threads) {
  bc7enc_c_init();
  std::vector<u8> blocks((size_t)BLOCKS * BLOCKS * 16);
  for (auto _ : state) {
    encode(enc, threads, &blocks);
    benchmark::DoNotOptimize(blocks.data());
  }
  std::vector<u8> back(picture().size());
  bc7_test_decode_image(blocks.data(), SIZE, SIZE, back.data());
  state.counters["Mpx/s"] = benchmark::Counter((double)SIZE * SIZE / 1e6, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["PSNR"] = bc7_psnr(picture().data(), back.data(), back.size());
  state.counters["threads"] = threads;
}

int all_threads(void) {
  const unsigned n = std::thread::hardware_concurrency();
  return n ? (int)n : 1;
}

void BM_Bc7Encode_OneThread(benchmark::State &state) { run(state, bc7enc_c_block, 1); }
void BM_Bc7Encode_AllThreads(benchmark::State &state) { run(state, bc7enc_c_block, all_threads()); }
void BM_Bc7PlainMode6Model_OneThread(benchmark::State &state) { run(state, bc7_gpu_mode6_block, 1); }

}  // namespace

BENCHMARK(BM_Bc7Encode_OneThread)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Bc7Encode_AllThreads)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Bc7PlainMode6Model_OneThread)->Unit(benchmark::kMillisecond)->UseRealTime();
