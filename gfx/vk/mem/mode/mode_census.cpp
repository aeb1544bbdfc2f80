// The memory lines of each presented frame: the schedule of the vram, mirror, shadow and dirty
// lines, the census of pools by kind and flags, and the traffic per memory class and use.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/base/cfg.h"
#include "core/base/host.h"
#include "core/memory/mem_early.h"
#include "gfx/vk/mem/mirror/vk_mirror.h"
#include "gfx/vk/mem/mode/vk_mode.h"
#include "gfx/vk/mem/mode/vk_mode_int.h"
#include "gfx/vk/mem/pool/vk_pool_int.h"
#include "gfx/vk/mem/shadow/vk_shadow.h"

// Once per presented frame vk_mem_census turns the frame number and the settings into a bit plan
// and prints the lines the plan names. Between prints vk_mem_count adds bytes to the traffic
// table, which traffic_log drains and divides by the frames since window_start. The pool census
// instead walks the live index afresh under the shared pool lock. The mirror and shadow lines are
// called through these pointers, by the replay log as well.
ModeLines mode_lines = {mirror_log, shadow_log};

namespace {

constexpr int kClasses = 6, kUses = 8, kGroups = 64;
constexpr double kMiB = 1048576.0;

// Added by the recording threads without read-modify-write (a lost addition is acceptable for a
// diagnostic), taken by exchange when printed.
std::atomic<u64> traffic[kClasses][kUses];
// The frame at which the current traffic window began; it is the base of the per-frame averages.
std::atomic<u64> window_start;
std::atomic<i64> vram_every{-1};  // KZV_VRAM_LOG; -1 until read

i64 vram_every_get(void) {
  i64 n = vram_every.load(std::memory_order_acquire);
  if (n >= 0) return n;
  const char *v = cfg_get("KZV_VRAM_LOG");
  n = 0;
  if (v && *v) {
    char *end = nullptr;
    // Text after the number is ignored, so "30x" gives 30; text without a leading number, zero and
    // negative values leave the line off.
    long long x = strtoll(v, &end, 10);
    if (end != v && x > 0) n = x;
  }
  i64 unread = -1;
  // If several threads read the setting at once, one value is stored and logged once, and the
  // reload below gives them all that value.
  if (vram_every.compare_exchange_strong(unread, n) && n > 0)
    rt_log("mem: the vram line every %lld frames (KZV_VRAM_LOG)", (long long)n);
  return vram_every.load(std::memory_order_acquire);
}

const char *kind_name(int kind) {
  switch (kind) {
    case POOL_IMPORT: return "import";
    case POOL_PHYS: return "physical";
    case POOL_VIRT: return "virtual";
    default: return "unknown";
  }
}

struct Group {
  int kind;
  u32 flags;
  u64 n, bytes;
};

void census(u64 frame) {
  u64 n[4] = {}, bytes[4] = {};
  Group groups[kGroups];
  int ng = 0;
  plat_mutex_lock_shared(&vk_pool_lock);
  for (i32 i = 0; i < vk_pool_index.n; i++) {
    const PoolRec *r = (const PoolRec *)vk_pool_index.e[i].buf;
    if (!r) continue;
    // Kinds outside the range share slot 0, which keeps the index inside the four entries.
    int k = r->kind >= POOL_IMPORT && r->kind <= POOL_VIRT ? r->kind : 0;
    n[k]++;
    bytes[k] += r->size;
    int g = 0;
    while (g < ng && (groups[g].kind != r->kind || groups[g].flags != r->flags)) g++;
    if (g == ng) {
      // With 64 combinations of kind and flags already listed, a pool of a new one gets no group
      // line but is still in the totals above.
      if (ng == kGroups) continue;
      groups[ng++] = Group{r->kind, r->flags, 0, 0};
    }
    groups[g].n++;
    groups[g].bytes += r->size;
  }
  plat_mutex_unlock_shared(&vk_pool_lock);
  rt_log("mem: census at frame %llu: import %llu pools %.1f MiB (%d without a GPU buffer), physical %llu pools %.1f "
         "MiB, virtual %llu pools %.1f MiB of address space",
         (unsigned long long)frame, (unsigned long long)n[POOL_IMPORT], (double)bytes[POOL_IMPORT] / kMiB,
         (int)n_import_failures.load(std::memory_order_relaxed), (unsigned long long)n[POOL_PHYS],
         (double)bytes[POOL_PHYS] / kMiB, (unsigned long long)n[POOL_VIRT], (double)bytes[POOL_VIRT] / kMiB);
  for (int g = 0; g < ng; g++) {
    char names[160];
    flag_names(groups[g].flags, names, sizeof names);
    rt_log("mem:   %s %#x %s: %llu pools, %.1f MiB", kind_name(groups[g].kind), groups[g].flags, names,
           (unsigned long long)groups[g].n, (double)groups[g].bytes / kMiB);
  }
}

void traffic_log(u64 frame) {
  u64 start = window_start.load(std::memory_order_relaxed);
  // From 1200 to 1800 this is 600 frames. A start at or past the current frame falls back to the
  // frame number, and the divisor below is at least one frame.
  u64 frames = start < frame ? frame - start : frame;
  double div = (double)(frames ? frames : 1) * kMiB;
  rt_log("mem: traffic per frame over %llu frames, MiB (bound ranges, not bytes read): class: vertex index uniform "
         "storage indirect copy-src gpu-write cpu-read",
         (unsigned long long)frames);
  static const char *const names[kClasses] = {"", "host CPU_NO_ACCESS", "host CPU_UNCACHED", "host CPU_CACHED",
                                              "device", "scratch"};
  // Class 0 is accepted by vk_mem_count but is neither printed nor drained here.
  for (int c = 1; c < kClasses; c++) {
    double v[kUses];
    for (int u = 0; u < kUses; u++) v[u] = (double)traffic[c][u].exchange(0, std::memory_order_relaxed) / div;
    rt_log("mem:   %s: %.2f %.2f %.2f %.2f %.3f %.2f %.2f %.3f", names[c], v[0], v[1], v[2], v[3], v[4], v[5], v[6],
           v[7]);
  }
  window_start.store(frame, std::memory_order_relaxed);
}

}  // namespace

// Without perf tracing, frames 600 and 1800 print the lines and the pools, and frame 1200 restarts
// the traffic window, so the second report covers 600 frames. With it, the lines come every 60
// frames and the pools also at every multiple of 1800.
u32 census_plan(u64 frame, int perf, i64 vram_every_n, int dirty) {
  u32 plan = 0;
  if ((perf && frame % 150 == 0) || (vram_every_n > 0 && frame % (u64)vram_every_n == 0)) plan |= CENSUS_VRAM;
  if (dirty) plan |= CENSUS_DIRTY;
  if (perf ? frame % 60 == 0 : (frame == 600 || frame == 1800)) plan |= CENSUS_LINES;
  // Returns before the pools are planned; lines chosen above are kept and printed before the
  // reset.
  if (frame == 1200) return plan | CENSUS_RESET;
  if (frame == 600 || frame == 1800 || (perf && frame % 1800 == 0)) plan |= CENSUS_POOLS;
  return plan;
}

void vk_mem_census(u64 frame) {
  mem_early_log(frame);
  int perf = (rt_trace & RT_TRACE_PERF) != 0;
  u32 plan = census_plan(frame, perf, vram_every_get(), vk_dirty_census && !vk_mirror_on);
  if (plan & CENSUS_VRAM) vram_log(frame);
  if (plan & CENSUS_DIRTY) dirty_frame(frame);
  if (plan & CENSUS_LINES) {
    mode_lines.mirror_log(frame);
    mode_lines.shadow_log(frame);
  }
  if (plan & CENSUS_RESET) {
    for (auto &row : traffic)
      for (auto &t : row) t.store(0, std::memory_order_relaxed);
    // Matches the one frame for which census_plan sets CENSUS_RESET.
    window_start.store(1200, std::memory_order_relaxed);
    return;
  }
  if (plan & CENSUS_POOLS) {
    census(frame);
    traffic_log(frame);
  }
}

void vk_mem_count(int cls, int use, u64 bytes) {
  // Both values index the table, so a count outside it is dropped.
  if (cls < 0 || cls >= kClasses || use < 0 || use >= kUses) return;
  std::atomic<u64> &t = traffic[cls][use];
  t.store(t.load(std::memory_order_relaxed) + bytes, std::memory_order_relaxed);
}

// Bits 0 to 9 are named in order: 0x22 gives "CPU_UNCACHED|GPU_CACHED". Higher bits are ignored,
// and flags with no named bit give "none".
void flag_names(u32 flags, char *buf, size_t n) {
  static const char *const names[10] = {"CPU_NO_ACCESS", "CPU_UNCACHED", "CPU_CACHED", "GPU_NO_ACCESS",
                                        "GPU_UNCACHED",  "GPU_CACHED",   "SHADER_CODE", "COMPRESSIBLE",
                                        "PHYSICAL",      "VIRTUAL"};
  if (!buf || !n) return;
  size_t len = 0;
  buf[0] = 0;
  for (int b = 0; b < 10; b++) {
    if (!(flags & (1u << b))) continue;
    int w = snprintf(buf + len, n - len, "%s%s", len ? "|" : "", names[b]);
    if (w < 0) break;
    // snprintf returns the length it wanted, not what fitted; the clamp holds len at n - 1 at
    // most, so n - len cannot wrap.
    len += (size_t)w < n - len ? (size_t)w : n - len - 1;
    if (len + 1 >= n) break;
  }
  if (!buf[0]) snprintf(buf, n, "none");
}

void vk_mem_replay_log(u64 frames) {
  mode_lines.mirror_log(frames);
  mode_lines.shadow_log(frames);
}

u64 traffic_window_start(void) { return window_start.load(std::memory_order_relaxed); }
void traffic_window_set(u64 frame) { window_start.store(frame, std::memory_order_relaxed); }
// Back to -1, so the next vram_every_get reads the setting again.
void census_settings_forget(void) { vram_every.store(-1, std::memory_order_release); }
