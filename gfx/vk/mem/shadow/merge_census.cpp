// Census of merged write-backs (WB_CENSUS): per size class, how many, how large, how much the GPU
// and the CPU changed, how long they took, and how many changed nothing or repeated a range.
#include <atomic>
#include <cstring>

#include "core/base/cfg.h"
#include "core/base/host.h"
#include "gfx/vk/mem/shadow/vk_merge_int.h"
#include "platform/plat_thread.h"
#include "platform/plat_tsa.h"

namespace {

// Adds up write-back measurements in one row of counters per size class, then prints and clears
// them at each log call. The caller passes in a finished write-back with its times and byte
// counts; the size picks the row, and a hash table of keys tells whether the same range already
// came up since the last clearing. One lock guards rows and table, so they are cleared together.
// Noting does not consult the switch; only the log does.
constexpr int kClasses = 5;
constexpr u64 wbc_lim[kClasses] = {4ull << 10, 64ull << 10, 256ull << 10, 1ull << 20, ~0ull};
constexpr unsigned long long kLabelKiB[kClasses] = {4, 64, 256, 1024, 4096};
constexpr int kSeen = 4096;
enum { C_N, C_BYTES, C_SPAN, C_GPU, C_CPU, C_NS, C_NONE, C_SEEN, C_COUNT };

PlatMutex wbc_lock;
u64 wbc[kClasses][C_COUNT] GUARDED_BY(wbc_lock);
u64 wbc_seen[kSeen] GUARDED_BY(wbc_lock);
std::atomic<int> wbc_on{-1};

// Whether the key was seen before; stores it when not (a full table counts as not seen).
bool seen_locked(u64 key) REQUIRES(wbc_lock) {
  // The top 12 bits of the product give a slot from 0 to 4095, matching kSeen. A slot of 0 is
  // free, and keys leave only when the whole table is cleared, so the first free slot ends the
  // search.
  u64 slot = (key * 0x9E3779B97F4A7C15ull) >> 52;
  for (int k = 0; k < kSeen; ++k) {
    u64 &v = wbc_seen[(slot + (u64)k) % kSeen];
    if (v == key) return true;
    if (v == 0) {
      v = key;
      return false;
    }
  }
  return false;
}

}  // namespace

int merge_census_on(void) {
  int v = wbc_on.load(std::memory_order_acquire);
  if (v < 0) {
    v = rt_knob("WB_CENSUS", "0");
    wbc_on.store(v, std::memory_order_release);
  }
  return v;
}

void merge_census_note(u64 addr, u64 size, const MergeStat *st, u64 ns) {
  // 300 KiB passes the limits of 4, 64 and 256 KiB and lands in class 3; exactly 4 KiB stays in
  // class 0.
  int c = 0;
  while (c < kClasses - 1 && size > wbc_lim[c]) ++c;
  u64 key = addr ^ (size << 40);
  bool changed = st->gpu != 0;
  plat_mutex_lock(&wbc_lock);
  bool seen = seen_locked(key);
  u64 *w = wbc[c];
  w[C_N] += 1;
  w[C_BYTES] += size;
  w[C_SPAN] += changed ? st->hi - st->lo : 0;
  w[C_GPU] += st->gpu;
  // Unsigned, so copied must not exceed gpu.
  w[C_CPU] += st->gpu - st->copied;
  w[C_NS] += ns;
  w[C_NONE] += changed ? 0 : 1;
  w[C_SEEN] += seen ? 1 : 0;
  plat_mutex_unlock(&wbc_lock);
}

void merge_census_log(void) {
  if (!merge_census_on()) return;
  u64 snap[kClasses][C_COUNT];
  plat_mutex_lock(&wbc_lock);
  // Copying and clearing under one hold of the lock loses no note between them.
  memcpy(snap, wbc, sizeof snap);
  memset(wbc, 0, sizeof wbc);
  memset(wbc_seen, 0, sizeof wbc_seen);
  plat_mutex_unlock(&wbc_lock);
  for (int c = 0; c < kClasses; ++c) {
    const u64 *w = snap[c];
    if (!w[C_N]) continue;
    rt_log("mem: merged write-backs up to %llu KiB since the last line: %llu (%llu nothing changed, %llu the same range "
           "again), %.1f MiB, GPU span %.1f MiB, GPU changed %.1f KiB, CPU changed %.1f KiB, %.2f ms",
           kLabelKiB[c], (unsigned long long)w[C_N], (unsigned long long)w[C_NONE], (unsigned long long)w[C_SEEN],
           (double)w[C_BYTES] / 1048576.0, (double)w[C_SPAN] / 1048576.0, (double)w[C_GPU] / 1024.0,
           (double)w[C_CPU] / 1024.0, (double)w[C_NS] / 1e6);
  }
}

void merge_census_reset(void) {
  plat_mutex_lock(&wbc_lock);
  memset(wbc, 0, sizeof wbc);
  memset(wbc_seen, 0, sizeof wbc_seen);
  plat_mutex_unlock(&wbc_lock);
}
