// --probe-merge: the byte-wise and the run-wise write-back of GPU results into guest memory must
// copy the same bytes, report the same counts and leave the same guest bytes, over many sizes,
// alignments and change patterns, with and without the CPU's writes taking precedence; then both
// are timed. Needs neither a GPU nor the game.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gfx/vk/mem/shadow/vk_merge.h"
#include "probes/merge_probe_int.h"
#include "probes/probes.h"

namespace {

constexpr u64 kPage = 4096;
// Shared by all cases and never reseeded. The data of a case depends on the draws before it, so
// adding, removing or reordering cases changes the data of the later ones.
MergeRng rng;
int cases, fails;

// Page-aligned, so an offset into the block is also the page offset. The size is rounded up to
// whole pages plus two: 4097 bytes give 8192 + 8192 = 16384, which leaves room for any offset up
// to 4095.
u8 *block(u64 size) {
  u64 n = (size + kPage - 1) / kPage * kPage + 2 * kPage;
  return static_cast<u8 *>(aligned_alloc(kPage, n));
}

void run_case(int pat, u64 size, u64 off, int cw) {
  u8 *base = static_cast<u8 *>(malloc(size)), *s = static_cast<u8 *>(malloc(size));
  u8 *guest = static_cast<u8 *>(malloc(size)), *a = block(size), *b = block(size);
  // A failed allocation counts as a failure but not as a case. The frees below still run, since
  // free accepts null.
  if (!base || !s || !guest || !a || !b) {
    printf("  FAIL merge: out of memory\n");
    ++fails;
  } else {
    merge_pat_make(rng, pat, size, cw, base, s, guest);
    // Both write-backs start from identical guest bytes in blocks of their own, so any later
    // difference comes from the merge.
    memcpy(a + off, guest, size);
    memcpy(b + off, guest, size);
    u64 ga = 0, gb = 0;
    // The first argument picks the method: 0 byte-wise, 1 run-wise. The return value and the last
    // argument are the two counts that must agree.
    u64 ca = vk_merge_back_probe(0, cw, (u64)(a + off), size, s, base, &ga);
    u64 cb = vk_merge_back_probe(1, cw, (u64)(b + off), size, s, base, &gb);
    long long first = -1;
    for (u64 i = 0; i < size; ++i)
      if (a[off + i] != b[off + i]) {
        first = (long long)i;
        break;
      }
    ++cases;
    if (ca != cb || ga != gb || first >= 0) {
      ++fails;
      printf("  FAIL merge: %s, %llu bytes at page offset %llu, cpu wins %d: copied %llu/%llu, GPU's %llu/%llu, first "
             "different byte %lld\n",
             merge_pat_name(pat), (unsigned long long)size, (unsigned long long)off, cw, (unsigned long long)ca,
             (unsigned long long)cb, (unsigned long long)ga, (unsigned long long)gb, first);
    }
  }
  free(base);
  free(s);
  free(guest);
  free(a);
  free(b);
}

double now_ms() {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void timing(const char *what, int pat, u64 size, int reps) {
  u8 *base = static_cast<u8 *>(malloc(size)), *s = static_cast<u8 *>(malloc(size));
  u8 *guest = static_cast<u8 *>(malloc(size)), *blk = block(size);
  if (base && s && guest && blk) {
    merge_pat_make(rng, pat, size, 1, base, s, guest);
    double ms[2] = {0, 0};
    for (int runs = 0; runs < 2; ++runs)
      for (int k = 0; k < reps; ++k) {
        // The previous repetition has already merged into blk, so the guest bytes are put back
        // each time, before the clock starts.
        memcpy(blk, guest, size);
        u64 gpu = 0;
        double t0 = now_ms();
        vk_merge_back_probe(runs, 1, (u64)blk, size, s, base, &gpu);
        ms[runs] += now_ms() - t0;
      }
    double mb = ms[0] / reps, mr = ms[1] / reps;
    // Bytes per millisecond over 1e6 is GB/s: 45056 bytes in 0.01 ms give about 4.5. A zero time
    // prints 0 instead of dividing by it.
    printf("merge: %-40s bytes %.3f ms, runs %.3f ms a range (%.1fx, %.1f GB/s)\n", what, mb, mr,
           mr > 0 ? mb / mr : 0.0, mr > 0 ? (double)size / (mr * 1e6) : 0.0);
  }
  free(base);
  free(s);
  free(guest);
  free(blk);
}

}  // namespace

int probe_merge(void) {
  static const u64 sizes[] = {1, 7, 63, 64, 65, 127, 4095, 4096, 4097, 8292, 46083, 65536};
  static const u64 offs[] = {0, 1, 63, 4032, 4095};
  // 6 patterns, 12 sizes, 5 offsets and 2 precedence settings make 720 cases, and the random loop
  // adds 40.
  for (int pat = 0; pat < PAT_N; ++pat)
    for (u64 size : sizes)
      for (u64 off : offs)
        for (int cw = 0; cw < 2; ++cw) run_case(pat, size, off, cw);
  for (int k = 0; k < 40; ++k) {
    int pat = (int)(rng.next() % PAT_N);
    u64 size = rng.next() % 200000 + 1;
    u64 off = rng.next() % 4096;
    int cw = (int)(rng.next() & 1);
    run_case(pat, size, off, cw);
  }
  printf("%s merge: %d cases, the two write-backs %s\n", fails ? "FAIL" : "ok  ", cases,
         fails ? "differ" : "write the same bytes");
  // Timed only after the verdict is printed; the timings do not affect the exit code.
  timing("44 KiB vertex-like (the GPU rewrote it)", PAT_VERTEX, 45056, 2000);
  timing("44 KiB, runs here and there", PAT_RUNS, 45056, 2000);
  timing("4 MiB, none changed", PAT_NONE, 4194304, 50);
  printf("probe-merge: %s\n", fails ? "FAILED" : "passed");
  return fails ? 1 : 0;
}
