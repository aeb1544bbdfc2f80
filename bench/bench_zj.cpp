// ZJ file reads over a 64 MiB file in memory: sequential 4 MiB requests and random 4 KiB ones,
// raw and zstd blocks, with and without slice verification and the decoded-block cache. The zstd
// rows also report their speed as a fraction of plain libzstd decoding of the same blocks
// (counter vs_libzstd). Also: random reads from 1 to 8 threads sharing one reader, and the mount
// of a package of 100000 files.
#include <benchmark/benchmark.h>
#include <zstd.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>

#include "sdk/fs/zjformat/zj_mount_int.h"
#include "bench/bench_data.h"
#include "tests/zj/zj_image.h"

namespace {

// 67108864 bytes, which the sequential row covers in 16 requests of 4 MiB.
constexpr size_t kFileBytes = 64u << 20;

// Serves reads straight from the image's bytes. It holds a reference, not a copy, so the image
// must outlive it.
class Source : public zj::RandomAccessSource {
 public:
  explicit Source(const zjt::Bytes &b) : b_(b) {}
  uint64_t size() const override { return b_.size(); }
  bool read_at(uint64_t offset, void *destination, size_t length) override {
    // Comparing length with what is left avoids the sum offset + length, which could wrap. With
    // 100 bytes, offset 90 and length 20 fail because 20 is more than 10.
    if (offset > b_.size() || length > b_.size() - offset) return false;
    std::memcpy(destination, b_.data() + offset, length);
    return true;
  }

 private:
  const zjt::Bytes &b_;
};

// The zstd callback given to the reader. It measures the first frame in src and decodes just that,
// so bytes after the frame are allowed and consumed tells the caller where it ended. The outputs
// are written only on success.
bool decode(void *, const uint8_t *src, size_t n, uint8_t *dst, size_t cap, size_t *written,
            size_t *consumed) {
  // A decompression context cannot serve two threads at once, and the threaded row shares one
  // reader, so each thread has its own. It is reused between blocks and freed when the thread
  // ends.
  thread_local std::unique_ptr<ZSTD_DCtx, size_t (*)(ZSTD_DCtx *)> ctx(ZSTD_createDCtx(),
                                                                       ZSTD_freeDCtx);
  const size_t frame = ZSTD_findFrameCompressedSize(src, n);
  if (ZSTD_isError(frame)) return false;
  const size_t out = ZSTD_decompressDCtx(ctx.get(), dst, cap, src, frame);
  if (ZSTD_isError(out)) return false;
  *written = out;
  *consumed = frame;
  return true;
}

// Builds the image for a codec on first use and keeps it; codec is the array index, so it must be
// 0 or 1. There is no lock: the threaded row comes here only inside its call_once.
const zjt::Image &image(int codec) {
  static std::unique_ptr<zjt::Image> images[2];
  if (!images[codec]) {
    // Both codecs pack the same bytes, so the raw and zstd rows read equal content.
    static const std::string text = game_like_bytes(kFileBytes);
    static const zjt::Bytes bytes(text.begin(), text.end());
    auto im = std::make_unique<zjt::Image>();
    uint32_t root = im->add_dir();
    im->link(root, "f", 2, im->add_file(bytes, 20, uint8_t(codec)));
    im->snaps.push_back(zjt::Snap{});
    im->finish();
    images[codec] = std::move(im);
  }
  return *images[codec];
}

// Bytes per second of plain libzstd decoding of the zstd image's blocks (best of three).
double libzstd_rate() {
  // Measured once per process, when the first zstd row reports. That is after the row's timed
  // loop, so it does not count in the row's time.
  static const double rate = [] {
    const zjt::Image &im = image(1);
    std::vector<uint8_t> out(1u << 20);
    ZSTD_DCtx *ctx = ZSTD_createDCtx();
    double best = 0;
    for (int rep = 0; rep < 3; rep++) {
      auto t0 = std::chrono::steady_clock::now();
      size_t total = 0;
      for (const zjt::Blk &b : im.blocks)
        total += ZSTD_decompressDCtx(ctx, out.data(), out.size(), b.stored.data(), b.stored.size());
      double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      // The fastest pass is kept, so a pass slowed by a cold cache or other load does not lower
      // the reference.
      best = std::max(best, double(total) / s);
    }
    ZSTD_freeDCtx(ctx);
    return best;
  }();
  return rate;
}

// Fills the catalog by hand from the image's first snapshot, one application, one program and one
// snapshot, then mounts it. The archive is given the address of src, so callers declare src first
// and it is destroyed last.
zj::Archive mounted(const zjt::Image &im, Source &src, bool verify, bool cache) {
  zj::OpenOptions o;
  o.zstd = decode;
  o.verify_read_blocks = verify;
  // Without cache, the options keep their defaults. The 16 MiB limit matches the window the random
  // rows read from.
  if (cache) o.max_cached_block_bytes = 16u << 20, o.max_cached_blocks = 64;
  zj::detail::MountAccess::Header h = zjt::mount_header(im);
  zj::detail::MountAccess::Catalog c;
  zj::Application app;
  app.platform = im.snaps[0].platform;
  app.id = im.snaps[0].app_id;
  c.applications.push_back(app);
  zj::Program p;
  p.id = im.snaps[0].program_id;
  c.programs.push_back(p);
  zj::Snapshot s;
  s.program_index = 0;
  s.root_directory = 0;
  s.logical_size = im.snaps[0].logical_size;
  s.identity = im.snaps[0].identity;
  c.snapshots.push_back(s);
  c.snapshot_owner.push_back(0);
  zj::Archive a = zj::detail::MountAccess::make(&src, o, h, std::move(c));
  // Ends the whole benchmark process, since no row can give a figure without a mount.
  if (!a.mount().ok()) std::abort();
  return a;
}

// bytes and seconds are totals over all iterations. For example, 640 MiB in 0.5 s is 1280 MiB/s,
// and against a libzstd rate of 1600 MiB/s vs_libzstd is 0.8. Raw rows have no such counter.
void report(benchmark::State &state, int codec, uint64_t bytes, double seconds) {
  state.SetBytesProcessed(int64_t(bytes));
  if (codec == 1 && seconds > 0)
    state.counters["vs_libzstd"] = double(bytes) / seconds / libzstd_rate();
}

// Args: codec (0 raw, 1 zstd), verify, cache.
void BM_ZjSequential(benchmark::State &state) {
  const int codec = int(state.range(0));
  const zjt::Image &im = image(codec);
  Source src(im.bytes);
  zj::Archive a = mounted(im, src, state.range(1), state.range(2));
  constexpr size_t kRequest = 4u << 20;
  std::vector<uint8_t> out(kRequest);
  uint64_t bytes = 0;
  double seconds = 0;
  for (auto _ : state) {
    // The row keeps its own clock because report needs the elapsed seconds for the ratio.
    auto t0 = std::chrono::steady_clock::now();
    for (size_t at = 0; at < kFileBytes; at += kRequest) {
      zj::PartialRead r = a.read_file({0}, at, kRequest, out.data(), out.size());
      if (!r.status.ok()) state.SkipWithError(r.status.message().c_str());
    }
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    bytes += kFileBytes;
  }
  report(state, codec, bytes, seconds);
}

void BM_ZjRandom4K(benchmark::State &state) {
  const int codec = int(state.range(0));
  const zjt::Image &im = image(codec);
  Source src(im.bytes);
  zj::Archive a = mounted(im, src, state.range(1), state.range(2));
  uint8_t out[4096];
  uint32_t x = 1;
  uint64_t bytes = 0;
  double seconds = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    // One iteration is 256 reads, 1 MiB in all, so the row's time is for the batch and the two
    // clock reads weigh little.
    for (int i = 0; i < 256; i++) {
      // The fixed seed repeats the same offsets in every run. From x = 1 the next x is 1103527590,
      // times 16 is 17656441440, and the remainder by 16773120 puts the first read at 11119200.
      // Taking 4096 off the window keeps the end of a read inside it.
      x = x * 1103515245u + 12345u;
      // Within a 16 MiB window so that the cache can hold what is read.
      const uint64_t at = (uint64_t(x) << 4) % ((16u << 20) - 4096);
      zj::PartialRead r = a.read_file({0}, at, 4096, out, sizeof out);
      if (!r.status.ok()) state.SkipWithError(r.status.message().c_str());
    }
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    bytes += 256 * 4096;
  }
  report(state, codec, bytes, seconds);
}

// Plain libzstd over the same blocks, the reference for vs_libzstd.
void BM_ZjLibzstdBlocks(benchmark::State &state) {
  const zjt::Image &im = image(1);
  std::vector<uint8_t> out(1u << 20);
  ZSTD_DCtx *ctx = ZSTD_createDCtx();
  uint64_t bytes = 0;
  for (auto _ : state)
    for (const zjt::Blk &b : im.blocks)
      bytes += ZSTD_decompressDCtx(ctx, out.data(), out.size(), b.stored.data(), b.stored.size());
  ZSTD_freeDCtx(ctx);
  state.SetBytesProcessed(int64_t(bytes));
}

// Random 4 KiB reads from several threads sharing one reader (and its cache). Args: zstd, cache.
void BM_ZjRandom4KThreads(benchmark::State &state) {
  // src must be declared before a: members are built in order, and a's initialiser uses src. It
  // also means the archive is destroyed before its source.
  struct Shared {
    Source src;
    zj::Archive a;
    Shared(int codec, bool cache) : src(image(codec).bytes), a(mounted(image(codec), src, true, cache)) {}
  };
  static std::unique_ptr<Shared> shared[2][2];
  static std::once_flag once[2][2];
  const int codec = int(state.range(0)), cache = int(state.range(1));
  // Every thread of the row enters this function. The first builds the reader while the others
  // wait, all before the timed loop. The reader stays for later thread counts, which therefore
  // start with whatever its cache already holds.
  std::call_once(once[codec][cache], [&] { shared[codec][cache] = std::make_unique<Shared>(codec, cache); });
  zj::Archive &a = shared[codec][cache]->a;
  uint8_t out[4096];
  // Each thread gets its own seed, 1 for thread 0 and 7920 for thread 1, so they do not read the
  // same offsets in step.
  uint32_t x = 1 + uint32_t(state.thread_index()) * 7919u;
  for (auto _ : state) {
    x = x * 1103515245u + 12345u;
    const uint64_t at = (uint64_t(x) << 4) % ((16u << 20) - 4096);
    zj::PartialRead r = a.read_file({0}, at, 4096, out, sizeof out);
    if (!r.status.ok()) state.SkipWithError(r.status.message().c_str());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * 4096);
}

// Mounting a package of 100000 small files in 1000 directories: Manifest parse, block checks and
// the snapshot's tree walk and identity.
void BM_ZjMount100kFiles(benchmark::State &state) {
  static const zjt::Image im = [] {
    zjt::Image m;
    uint32_t root = m.add_dir();
    for (int d = 0; d < 1000; d++) {
      uint32_t dir = m.add_dir();
      m.link(root, "dir" + std::to_string(d), 1, dir);
      for (int f = 0; f < 100; f++)
        m.link(dir, "file" + std::to_string(f) + ".bin", 2, m.add_file(zjt::pattern(64, d * 100 + f)));
    }
    // Names are linked in number order, dir2 before dir10, which is not their byte order, so the
    // entries are sorted before finish.
    m.sort();
    m.snaps.push_back(zjt::Snap{});
    m.finish();
    return m;
  }();
  // Each iteration mounts from scratch with no cache. The time also includes filling the catalog
  // in mounted and destroying the archive.
  for (auto _ : state) {
    Source src(im.bytes);
    zj::Archive a = mounted(im, src, true, false);
    benchmark::DoNotOptimize(a.mounted());
  }
}

// Gives eight rows. The order of the three values must match the range(0), range(1) and range(2)
// that the benchmarks read.
void modes(benchmark::internal::Benchmark *b) {
  b->ArgNames({"zstd", "verify", "cache"});
  for (int codec = 0; codec < 2; codec++)
    for (int verify = 0; verify < 2; verify++)
      for (int cache = 0; cache < 2; cache++) b->Args({codec, verify, cache});
}

BENCHMARK(BM_ZjSequential)->Apply(modes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZjRandom4K)->Apply(modes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ZjLibzstdBlocks)->Unit(benchmark::kMillisecond);
// Only raw without cache and zstd with cache are run, each at 1, 2, 4 and 8 threads. Real time
// makes the rate that of all threads together.
BENCHMARK(BM_ZjRandom4KThreads)
    ->ArgNames({"zstd", "cache"})
    ->Args({0, 0})
    ->Args({1, 1})
    ->ThreadRange(1, 8)
    ->UseRealTime();
BENCHMARK(BM_ZjMount100kFiles)->Unit(benchmark::kMillisecond);

}  // namespace
