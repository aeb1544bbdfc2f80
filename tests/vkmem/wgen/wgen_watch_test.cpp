// Write-watch generations over real guest memory, on both write-watch back ends: what a consumer
// is told about CPU writes, host reads into guest pages, notices and frozen regions. Each row
// runs in a fresh child.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>
#include <thread>
#include <tuple>

#include "core/base/host.h"
#include "core/memory/memory.h"
#include "gfx/vk/mem/wgen/vk_wgen.h"
#include "gfx/vk/mem/wgen/vk_wgen_int.h"
#include "platform/plat_clock.h"
#include "platform/plat_fs.h"
#include "platform/plat_vm.h"
#include "tests/support/child.h"
#include "tests/vkmem/wgen/wgen_world.h"

namespace {

u64 now_gen() {
  gen_lock_s();
  u64 g = gen_now_get();
  plat_mutex_unlock_shared(&gen_lock);
  return g;
}

u64 bytes_queried() {
  gen_lock_s();
  u64 b = ww_bytes;
  plat_mutex_unlock_shared(&gen_lock);
  return b;
}

int frozen_count(u64 lo, u64 regions) {
  int n = 0;
  for (u64 r = 0; r < regions; ++r) n += mem_frozen(lo + r * kRegion);
  return n;
}

// A 16 KiB CPU write at a page boundary is exactly its four pages, stamped as CPU writes.
void page_exact() {
  u64 a = heap() + kMiB, now = 0, again = 0;
  u64 b = baseline(heap(), kRegion);
  memset(reinterpret_cast<void *>(a), 0xab, 4 * kPage);
  EXPECT_EQ(vk_mem_changed(heap(), kRegion, b, &now), 1);
  EXPECT_GT(now, b);
  EXPECT_EQ(stamped(heap(), heap() + kRegion, b, 0), 4u);
  EXPECT_EQ(stamped(a, a + 4 * kPage, b, 1), 4u);
  EXPECT_EQ(vk_mem_changed(a - 1, 1, b, &again), 0);
  EXPECT_EQ(vk_mem_changed(a + 4 * kPage - 1, 1, b, &again), 1);
  EXPECT_EQ(vk_mem_changed(a + 4 * kPage, kPage, b, &again), 0);
  // The generation received with the answer covers the write.
  EXPECT_EQ(vk_mem_changed(heap(), kRegion, now, &again), 0);
}

// 1025 written pages come back in two batches, with reset (the same range asked again) and
// without (the next batch starts after the last page returned).
void over_one_batch() {
  u64 lo = heap(), hi = heap() + 8 * kMiB, now = 0;
  u64 b = baseline(lo, hi - lo);
  touch(lo, 1025 * kPage);
  EXPECT_EQ(vk_mem_changed(lo, hi - lo, b, &now), 1);
  EXPECT_EQ(stamped(lo, hi, b, 1), 1025u);

  touch(lo, 1025 * kPage);
  gen_lock_x();
  u64 g = gen_next();
  ww_peek = 1;
  EXPECT_EQ(query_stamp(lo, hi, g), 1);
  ww_peek = 0;
  plat_mutex_unlock(&gen_lock);
  EXPECT_EQ(stamped(lo, hi, now, 1), 1025u);
  // The peek left the watch as it was: a query with reset still finds every page.
  EXPECT_EQ(vk_mem_changed(lo, hi - lo, g, &now), 1);
  EXPECT_EQ(stamped(lo, hi, g, 1), 1025u);
  EXPECT_EQ(vk_mem_changed(lo, hi - lo, now, &now), 0);
}

// A file read by the kernel into guest pages of a frozen region, after mem_thaw.
void pread_after_thaw() {
  std::string path = test_dir("wgen_pread") + "/data";
  char text[3 * 4096];
  for (size_t i = 0; i < sizeof text; ++i) text[i] = (char)('a' + i % 23);
  FILE *w = fopen(path.c_str(), "wb");
  ASSERT_NE(w, nullptr);
  ASSERT_EQ(fwrite(text, 1, sizeof text, w), sizeof text);
  fclose(w);
  u64 region = heap() + 4 * kMiB, dst = region + 512, now = 0;
  u64 b = baseline(region, kRegion);
  ASSERT_EQ(mem_freeze(region), 1);
  EXPECT_EQ(vk_mem_changed(dst, sizeof text, b, &now), 0);
  mem_thaw(dst, sizeof text);
  PlatFile *f = plat_file_open(path.c_str());
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(plat_file_pread(f, reinterpret_cast<void *>(dst), sizeof text, 0), (int)sizeof text);
  plat_file_close(f);
  EXPECT_EQ(memcmp(reinterpret_cast<void *>(dst), text, sizeof text), 0);
  EXPECT_EQ(vk_mem_changed(dst, sizeof text, b, &now), 1);
  EXPECT_EQ(stamped(region, region + kRegion, b, 1), 4u);
}

// An idle region is frozen by the pass, answered without a query while frozen, and a write
// thaws it and is seen.
void frozen_write() {
  freeze_idle = 2;
  u64 region = heap() + 6 * kMiB, r = region >> 21, now = 0;
  touch(region, kPage);
  u64 b = baseline(region, kRegion);
  EXPECT_EQ(epoch_step(r, r), 0);
  EXPECT_EQ(mem_frozen(region), 0) << "written one epoch ago";
  EXPECT_EQ(epoch_step(r, r), 0);
  ASSERT_EQ(mem_frozen(region), 1);
  u64 asked = bytes_queried();
  EXPECT_EQ(vk_mem_changed(region, kRegion, b, &now), 0);
  EXPECT_EQ(bytes_queried(), asked) << "a frozen region is answered from its stamps";
  *reinterpret_cast<volatile u64 *>(region + 5 * kPage) = 7;
  EXPECT_EQ(mem_frozen(region), 0);
  EXPECT_EQ(vk_mem_changed(region, kRegion, b, &now), 1);
  EXPECT_EQ(stamped(region, region + kRegion, b, 1), 1u);
}

// A notice made while a consumer holds gen_lock returns at once; the consumer's next question,
// with the generation it held, sees it.
void notice_while_locked() {
  u64 a = heap() + 8 * kMiB, now = 0;
  baseline(a, kPage);
  std::atomic<int> done{0};
  gen_lock_x();
  u64 held = gen_next();
  std::thread t([&] {
    vk_guest_written(a + 100, 8);
    done = 1;
  });
  for (int i = 0; i < 10000 && !done; ++i) usleep(1000);
  EXPECT_EQ(done.load(), 1) << "the notice waited for gen_lock";
  EXPECT_EQ(wgen_deferred(), 1);
  EXPECT_EQ(*gen_slot(a, 1), 0u);
  plat_mutex_unlock(&gen_lock);
  t.join();
  EXPECT_EQ(vk_mem_changed(a, kPage, held, &now), 1);
  EXPECT_EQ(wgen_deferred(), 0);
  EXPECT_EQ(stamped(a, a + kPage, held, 1), 1u);
  EXPECT_EQ(vk_mem_changed(a, kPage, now, &now), 0);
}

// Notices from several threads while consumers hold the lock, shared and exclusively: every
// noticed page ends up stamped.
void concurrent_notices() {
  u64 lo = heap() + 40 * kMiB, now = 0;
  u64 b = baseline(lo, 4 * kRegion);
  std::atomic<int> writers{4};
  std::thread t[4];
  for (int k = 0; k < 4; ++k) {
    t[k] = std::thread([&, k] {
      for (u64 i = 0; i < 200; ++i) vk_guest_written(lo + (i * 4 + (u64)k) * kPage, 1);
      writers.fetch_sub(1);
    });
  }
  u64 since = b;
  while (writers.load() > 0) {
    EXPECT_GE(vk_mem_changed(lo, 4 * kRegion, since, &since), 0);
    EXPECT_GE(vk_mem_changed_snap(lo, 4 * kRegion, b, 21, &now), 0);
  }
  for (std::thread &x : t) x.join();
  EXPECT_EQ(vk_mem_changed_snap(lo, 4 * kRegion, b, 21, &now), 1);
  EXPECT_EQ(stamped(lo, lo + 4 * kRegion, b, 1), 800u);
}

// Generations past 2^32 compare as the numbers they are.
void past_two_to_32() {
  gen_lock_x();
  wgen_set_now(0xfffffffeull);
  plat_mutex_unlock(&gen_lock);
  u64 a = heap() + 10 * kMiB, now = 0, later = 0;
  u64 b = baseline(a, kRegion);
  ASSERT_EQ(b, 0xffffffffull);
  touch(a, kPage);
  EXPECT_EQ(vk_mem_changed(a, kRegion, b, &now), 1);
  EXPECT_EQ(now, 0x100000000ull);
  EXPECT_EQ(vk_mem_changed(a, kRegion, now, &later), 0);
  vk_guest_written(a + kPage, 1);
  EXPECT_EQ(vk_mem_changed_snap(a, kRegion, later, 7, &now), 1);
  EXPECT_GT(now, later);
  EXPECT_EQ(vk_mem_changed_snap(a, kRegion, now, 7, &later), 0);
  EXPECT_EQ(stamped(a, a + kRegion, 0xffffffffull, 1), 2u);
}

// Size 0 is unchanged and hands back since; the kernel region is not write-watched: -1, with
// the generation still advanced, for plain and snapshot questions.
void size_zero_and_untracked() {
  u64 now = 0;
  EXPECT_EQ(vk_mem_changed(heap(), 0, 77, &now), 0);
  EXPECT_EQ(now, 77u);
  EXPECT_EQ(vk_mem_changed_snap(heap(), 0, 78, 3, &now), 0);
  EXPECT_EQ(now, 78u);
  u64 checks, calls, untracked, before = now_gen();
  vk_mem_snap_stats(&checks, &calls, &untracked);
  EXPECT_EQ(vk_mem_changed(MEM_KERNEL_BASE, kPage, before, &now), -1);
  EXPECT_GT(now, before);
  EXPECT_EQ(vk_mem_changed_snap(MEM_KERNEL_BASE, kPage, now, 9, &now), -1);
  EXPECT_EQ(vk_mem_changed_snap(MEM_KERNEL_BASE, kPage, now, 9, &now), -1);
  vk_mem_snap_stats(&checks, &calls, &untracked);
  EXPECT_EQ(checks, 2u);
  EXPECT_EQ(calls, 1u);
  EXPECT_EQ(untracked, 2u);
}

// A GPU write-back stamps the any-write table only; notices for the GPU virtual window are
// dropped without taking a generation.
void gpu_notice() {
  u64 a = heap() + 12 * kMiB, now = 0;
  u64 b = baseline(a, kPage);
  vk_gpu_written_stamp(a, kPage);
  EXPECT_EQ(stamped(a, a + kPage, b, 0), 1u);
  EXPECT_EQ(stamped(a, a + kPage, b, 1), 0u);
  EXPECT_EQ(vk_mem_changed(a, kPage, b, &now), 1);
  vk_guest_written(a, kPage);
  EXPECT_EQ(stamped(a, a + kPage, now, 1), 1u);
  u64 g = now_gen();
  vk_guest_written(WG_GPU_LO + kMiB, kPage);
  vk_gpu_written_stamp(WG_GPU_HI - kPage, kPage);
  vk_guest_written(a, 0);
  EXPECT_EQ(now_gen(), g);
  vk_guest_written(WG_TOP - kPage, 2 * kPage);  // the part below 512 GiB counts
  EXPECT_EQ(stamped(WG_TOP - kPage, WG_TOP, g, 1), 1u);
}

// A snapshot queries each region once per epoch, adjacent regions in one query: within an epoch
// a later write into a region already snapshotted is not seen, a new epoch sees it.
void snapshot_once_per_epoch() {
  u64 lo = heap() + 16 * kMiB, now = 0, next = 0;
  u64 b = baseline(lo, 3 * kRegion);
  u64 checks, calls, untracked;
  vk_mem_snap_stats(&checks, &calls, &untracked);
  touch(lo + kRegion + kPage, kPage);
  EXPECT_EQ(vk_mem_changed_snap(lo, 2 * kRegion, b, 11, &now), 1);
  touch(lo + 5 * kPage, kPage);
  EXPECT_EQ(vk_mem_changed_snap(lo, 3 * kRegion, now, 11, &next), 0) << "only the third region was asked";
  EXPECT_EQ(vk_mem_changed_snap(lo, 3 * kRegion, now, 12, &next), 1);
  EXPECT_EQ(stamped(lo, lo + kRegion, now, 1), 1u);
  vk_mem_snap_stats(&checks, &calls, &untracked);
  EXPECT_EQ(checks, 3u);
  EXPECT_EQ(calls, 3u);
  EXPECT_EQ(untracked, 0u);
}

// KZV_FREEZE_IDLE 0: no region ever becomes a candidate or freezes.
void freeze_idle_off() {
  freeze_idle = 0;
  u64 lo = heap() + 32 * kMiB, r0 = lo >> 21;
  touch(lo, 4 * kRegion);
  baseline(lo, 4 * kRegion);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(epoch_step(r0, r0 + 3), 0);
  EXPECT_EQ(frozen_count(lo, 4), 0);
}

// At most 32 freezes per pass; a region written in every epoch is never frozen.
void freeze_limits() {
  freeze_idle = 2;
  u64 lo = heap() + 16 * kMiB, busy = lo, r0 = lo >> 21, r1 = r0 + 39;
  touch(lo, 40 * kRegion);
  baseline(lo, 40 * kRegion);
  touch(busy, kPage);
  EXPECT_EQ(epoch_step(r0, r1), 0);
  touch(busy, kPage);
  EXPECT_EQ(epoch_step(r0, r1), 39 - 32);
  EXPECT_EQ(frozen_count(lo, 40), 32);
  touch(busy, kPage);
  EXPECT_EQ(epoch_step(r0, r1), 0);
  EXPECT_EQ(frozen_count(lo, 40), 39);
  EXPECT_EQ(mem_frozen(busy), 0);
}

// Memory shutdown frees the tables but keeps the counter: generations handed out before stay
// older than every later stamp.
void reset_keeps_generations() {
  u64 a = heap() + 14 * kMiB, now = 0;
  u64 b = baseline(a, kPage);
  touch(a, kPage);
  EXPECT_EQ(vk_mem_changed(a, kPage, b, &now), 1);
  gen_reset();
  EXPECT_EQ(stamped(a, a + kPage, 0, 0), 0u);
  EXPECT_EQ(now_gen(), now);
  touch(a, kPage);
  u64 later = 0;
  EXPECT_EQ(vk_mem_changed(a, kPage, now, &later), 1);
  EXPECT_GT(later, now);
}

struct Row {
  const char *name;
  void (*body)();
};
void PrintTo(const Row &r, std::ostream *os) { *os << r.name; }

const Row kRows[] = {
    {"PageExactCpuWrite", page_exact},
    {"MoreThanOneBatch", over_one_batch},
    {"FileReadAfterThaw", pread_after_thaw},
    {"WriteIntoFrozenRegion", frozen_write},
    {"NoticeWhileLocked", notice_while_locked},
    {"ConcurrentNotices", concurrent_notices},
    {"GenerationsPast2To32", past_two_to_32},
    {"SizeZeroAndUntracked", size_zero_and_untracked},
    {"GpuNotice", gpu_notice},
    {"SnapshotOncePerEpoch", snapshot_once_per_epoch},
    {"FreezeIdleZero", freeze_idle_off},
    {"FreezeLimits", freeze_limits},
    {"ResetKeepsGenerations", reset_keeps_generations},
};

class WriteGen : public ::testing::TestWithParam<std::tuple<int, Row>> {
 protected:
  void SetUp() override {
    int b = std::get<0>(GetParam());
    if (const char *why = plat_mem_watch_unavailable(b)) {
      GTEST_SKIP() << "the " << backend_name(b) << " write watch is unavailable: " << why;
    }
  }
};

TEST_P(WriteGen, Answers) { wgen_child(std::get<0>(GetParam()), std::get<1>(GetParam()).body); }

INSTANTIATE_TEST_SUITE_P(Rows, WriteGen,
                         ::testing::Combine(::testing::Values(PLAT_WATCH_TRAP, PLAT_WATCH_KERNEL),
                                            ::testing::ValuesIn(kRows)),
                         [](const ::testing::TestParamInfo<std::tuple<int, Row>> &i) {
                           return std::string(backend_name(std::get<0>(i.param))) + "_" + std::get<1>(i.param).name;
                         });

// The write-watch line: per-frame averages since the previous line, only with perf tracing; the
// counters restart either way.
class WriteGenLog : public WatchBackend {};

TEST_P(WriteGenLog, LinePerFrameSinceThePreviousOne) {
  std::string out = wgen_child(GetParam(), [] {
    u64 now = 0;
    ww_log(100);
    u64 b = baseline(heap(), kRegion);
    touch(heap(), 4 * kPage);
    EXPECT_EQ(vk_mem_changed(heap(), kRegion, b, &now), 1);
    rt_trace |= RT_TRACE_PERF;
    ww_log(102);
    ww_log(102);
    rt_trace &= ~(u32)RT_TRACE_PERF;
    baseline(heap(), kRegion);
    ww_log(110);
    rt_trace |= RT_TRACE_PERF;
    ww_log(111);
  });
  EXPECT_NE(out.find("mem: write-watch frame 102: per frame, every consumer: 1.0 queries over 2.0 MiB, "), std::string::npos)
      << out;
  EXPECT_NE(out.find(" (0.5 found 2 written pages, "), std::string::npos) << out;
  EXPECT_NE(out.find("mem: write-watch frame 102: per frame, every consumer: 0.0 queries over 0.0 MiB, "),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find("frame 110"), std::string::npos) << out;
  EXPECT_NE(out.find("mem: write-watch frame 111: per frame, every consumer: 0.0 queries over 0.0 MiB, "),
            std::string::npos)
      << out;
}

INSTANTIATE_TEST_SUITE_P(Backends, WriteGenLog, ::testing::Values(PLAT_WATCH_TRAP, PLAT_WATCH_KERNEL),
                         [](const ::testing::TestParamInfo<int> &i) { return std::string(backend_name(i.param)); });

}  // namespace
