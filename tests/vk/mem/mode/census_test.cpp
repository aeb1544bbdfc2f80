// The memory lines of each presented frame: which lines come at which frame, the census of pools
// and the traffic window.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/base/host.h"
#include "gfx/qgx/api/qgx_obj.h"
#include "gfx/vk/device/vk_device.h"
#include "gfx/vk/mem/mode/vk_mode.h"
#include "gfx/vk/mem/mode/vk_mode_int.h"
#include "gfx/vk/mem/pool/vk_pool_int.h"
#include "tests/support/logged.h"

namespace {

constexpr u64 MiB = 1ull << 20;

struct PlanCase {
  u64 frame;
  int perf;
  // Interval in frames for the vram line alone; with 0 it comes only through perf, as at frame
  // 150.
  i64 vram_every;
  u32 plan;
};

// The expected plan is the exact set of bits, so an extra line fails as much as a missing one.
// Frame 1200 restarts the traffic window whatever perf is, and adds lines only with perf. Without
// perf, lines come at 600 and 1800 but not at 2400 or 3600.
TEST(CensusPlan, FramesAndSettings) {
  const PlanCase cases[] = {
      {1, 0, 0, 0},
      {150, 0, 0, 0},
      {150, 1, 0, CENSUS_VRAM},
      {100, 0, 50, CENSUS_VRAM},
      {60, 1, 0, CENSUS_LINES},
      {60, 0, 0, 0},
      {600, 0, 0, CENSUS_LINES | CENSUS_POOLS},
      {600, 1, 0, CENSUS_LINES | CENSUS_POOLS | CENSUS_VRAM},
      {1200, 0, 0, CENSUS_RESET},
      {1200, 1, 0, CENSUS_RESET | CENSUS_LINES | CENSUS_VRAM},
      {1800, 0, 0, CENSUS_LINES | CENSUS_POOLS},
      {2400, 0, 0, 0},
      {3600, 0, 0, 0},
      {3600, 1, 0, CENSUS_LINES | CENSUS_POOLS | CENSUS_VRAM},
  };
  for (const PlanCase &c : cases)
    EXPECT_EQ(census_plan(c.frame, c.perf, c.vram_every, 0), c.plan)
        << "frame " << c.frame << " perf " << c.perf << " vram every " << c.vram_every;
  // The last argument alone asks for the dirty part, at a frame where nothing else is due.
  EXPECT_EQ(census_plan(7, 0, 0, 1), CENSUS_DIRTY);
}

// Census runs with fake mirror and shadow lines, the perf item as asked and hand-made records.
class Census : public ::testing::Test {
 protected:
  // Swaps the mirror and shadow lines for fakes that log one recognisable line each, and saves the
  // globals it changes. The traffic window starts at frame 0, so a test's first window length
  // follows from the frames it passes.
  void SetUp() override {
    saved_ = mode_lines;
    mode_lines.mirror_log = [](u64 f) { rt_log("test: mirror line %llu", (unsigned long long)f); };
    mode_lines.shadow_log = [](u64 f) { rt_log("test: shadow line %llu", (unsigned long long)f); };
    trace_ = rt_trace;
    census_settings_forget();
    traffic_window_set(0);
  }
  // The global index holds pointers to the records in pools_, so they are removed under the pool
  // lock before the fixture and its vector go away.
  void TearDown() override {
    plat_mutex_lock(&vk_pool_lock);
    for (auto &p : pools_) pidx_remove(&vk_pool_index, &p.first);
    plat_mutex_unlock(&vk_pool_lock);
    mode_lines = saved_;
    rt_trace = trace_;
    census_settings_forget();
    traffic_window_set(0);
  }
  // Appends a pool and its record, and links them by address through r.key. The caller must
  // reserve room in pools_ first: a reallocation would leave the keys of earlier records dangling.
  void add(int kind, u32 flags, u64 lo, u64 size) {
    pools_.emplace_back();
    pool_t &p = pools_.back().first;
    PoolRec &r = pools_.back().second;
    p.flags = flags;
    p.mem = lo;
    p.size = size;
    r.key = &p;
    r.kind = kind;
    r.flags = flags;
    r.lo = lo;
    r.size = size;
  }
  // Enters every record into the global index under its lock, with base and GPU address equal to
  // lo. Call it after the last add, since the entries keep addresses of elements in pools_.
  void index_all() {
    plat_mutex_lock(&vk_pool_lock);
    for (auto &p : pools_) {
      pidx_ent e{};
      e.lo = e.base = e.gpu = p.second.lo;
      e.hi = p.second.lo + p.second.size;
      e.buf = &p.second;
      e.key = &p.first;
      pidx_insert(&vk_pool_index, e);
    }
    plat_mutex_unlock(&vk_pool_lock);
  }
  static std::string frame(u64 f) {
    testing::internal::CaptureStderr();
    vk_mem_census(f);
    return testing::internal::GetCapturedStderr();
  }
  static int count(const std::string &s, const std::string &part) { return test_count(s, part); }
  std::vector<std::pair<pool_t, PoolRec>> pools_;  // reserved so records do not move
  ModeLines saved_;
  u32 trace_;
};

// At frame 600 with perf on, the lines are due both as a perf interval and as one of the fixed
// frames; they must still come once, and before the census.
TEST_F(Census, Frame600WithPerfPrintsMirrorAndShadowOnceThenCensus) {
  rt_trace |= RT_TRACE_PERF;
  std::string out = frame(600);
  EXPECT_EQ(count(out, "test: mirror line 600"), 1) << out;
  EXPECT_EQ(count(out, "test: shadow line 600"), 1) << out;
  size_t shadow = out.find("test: shadow line 600"), census = out.find("mem: census at frame 600:");
  ASSERT_NE(census, std::string::npos) << out;
  EXPECT_LT(shadow, census);
  EXPECT_EQ(count(out, "mem: census at frame"), 1);
}

TEST_F(Census, Frame1200ResetsTrafficAndTheFirstLineAt1800CoversSixHundredFrames) {
  rt_trace &= ~RT_TRACE_PERF;
  vk_mem_count(VK_MCLS_DEVICE, VK_MUSE_VB, 1000 * MiB);  // before the window: dropped at 1200
  std::string out = frame(1200);
  EXPECT_EQ(out.find("mem: census"), std::string::npos) << out;
  EXPECT_EQ(out.find("mem: traffic"), std::string::npos) << out;
  // The reset moves the window's start without printing, so the 1000 MiB counted earlier appear in
  // no line.
  EXPECT_EQ(traffic_window_start(), 1200u);
  // Over the 600 frames from 1200 to 1800, 300 MiB give the 0.50 in the vertex column and 60 MiB
  // give the 0.10 in the uniform column.
  vk_mem_count(VK_MCLS_DEVICE, VK_MUSE_VB, 300 * MiB);
  vk_mem_count(VK_MCLS_HOST_CACHED, VK_MUSE_UBO, 60 * MiB);
  vk_mem_count(8, VK_MUSE_VB, 1);  // ignored: no such class
  vk_mem_count(VK_MCLS_DEVICE, 9, 1);  // ignored: no such use
  out = frame(1800);
  EXPECT_NE(out.find("mem: traffic per frame over 600 frames, MiB (bound ranges, not bytes read): class: vertex "
                     "index uniform storage indirect copy-src gpu-write cpu-read"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("mem:   device: 0.50 0.00 0.00 0.00 0.000 0.00 0.00 0.000"), std::string::npos) << out;
  EXPECT_NE(out.find("mem:   host CPU_CACHED: 0.00 0.00 0.10 0.00 0.000 0.00 0.00 0.000"), std::string::npos) << out;
  EXPECT_EQ(traffic_window_start(), 1800u);
  // The counters were taken: the next line shows nothing.
  rt_trace |= RT_TRACE_PERF;
  // The previous line moved the window's start to 1800, so this one covers 1800 frames. Perf was
  // turned on because frame 3600 prints nothing without it.
  out = frame(3600);
  EXPECT_NE(out.find("mem: traffic per frame over 1800 frames"), std::string::npos) << out;
  EXPECT_NE(out.find("mem:   device: 0.00 0.00"), std::string::npos) << out;
}

TEST_F(Census, CensusCountsKindsAndGroupsByKindAndFlags) {
  rt_trace &= ~RT_TRACE_PERF;
  // CPU_CACHED is 0x4, so the flags come to 0x24, the value the group line prints.
  const u32 cached = QGX_MEMORY_POOL_FLAGS_CPU_CACHED | 0x20u;  // GPU_CACHED
  const u32 phys = QGX_MEMORY_POOL_FLAGS_CPU_NO_ACCESS | QGX_MEMORY_POOL_FLAGS_PHYSICAL;
  // Room for more than the five pools added below, so the addresses stored in the records and in
  // the index stay valid.
  pools_.reserve(8);
  // The two cached pools share kind and flags and form one group of 6 MiB; the uncached one adds 1
  // MiB, for 3 import pools and 7.0 MiB in all.
  add(POOL_IMPORT, cached, 0x10000000, 4 * MiB);
  add(POOL_IMPORT, cached, 0x10800000, 2 * MiB);
  add(POOL_IMPORT, QGX_MEMORY_POOL_FLAGS_CPU_UNCACHED, 0x11000000, 1 * MiB);
  add(POOL_PHYS, phys, 0x20000000, 16 * MiB);
  add(POOL_VIRT, QGX_MEMORY_POOL_FLAGS_VIRTUAL, QGX_GPU_WINDOW_LO, 64 * MiB);
  index_all();
  std::string out = frame(600);
  EXPECT_NE(out.find("mem: census at frame 600: import 3 pools 7.0 MiB ("), std::string::npos) << out;
  EXPECT_NE(out.find("physical 1 pools 16.0 MiB, virtual 1 pools 64.0 MiB of address space"), std::string::npos)
      << out;
  EXPECT_NE(out.find("mem:   import 0x24 CPU_CACHED|GPU_CACHED: 2 pools, 6.0 MiB"), std::string::npos) << out;
  EXPECT_NE(out.find("mem:   import 0x2 CPU_UNCACHED: 1 pools, 1.0 MiB"), std::string::npos) << out;
  EXPECT_NE(out.find("mem:   physical 0x101 CPU_NO_ACCESS|PHYSICAL: 1 pools, 16.0 MiB"), std::string::npos) << out;
  EXPECT_NE(out.find("mem:   virtual 0x200 VIRTUAL: 1 pools, 64.0 MiB"), std::string::npos) << out;
}

TEST(FlagNames, SetBitsJoinedOrNone) {
  char buf[200];
  flag_names(0, buf, sizeof buf);
  EXPECT_STREQ(buf, "none");
  // Bit 0x400 lies above the ten named flags and must leave no trace in the text.
  flag_names(0x3ff | 0x400, buf, sizeof buf);
  EXPECT_STREQ(buf, "CPU_NO_ACCESS|CPU_UNCACHED|CPU_CACHED|GPU_NO_ACCESS|GPU_UNCACHED|GPU_CACHED|SHADER_CODE|"
                    "COMPRESSIBLE|PHYSICAL|VIRTUAL");
  char small[8];
  flag_names(0x3ff, small, sizeof small);
  // A list that does not fit is cut to the buffer size less one, leaving room for the terminator.
  EXPECT_EQ(strlen(small), 7u);
}

TEST(VramLine, WithoutADeviceEverythingIsZero) {
  // Another test in the same process may have left a device up, and the zeros hold only without
  // one.
  if (vk_ctx()) GTEST_SKIP() << "a device is up";
  testing::internal::CaptureStderr();
  vram_log_now();
  std::string out = testing::internal::GetCapturedStderr();
  EXPECT_NE(out.find("mem: vram frame 0: vma 0 blocks 0 MiB, 0 allocations 0 MiB; textures live 0"), std::string::npos)
      << out;
  // The outputs start at 1 so that the check on their sum shows the failing call sets them to 0
  // rather than leaving them alone.
  u64 used = 1, budget = 1;
  int exact = 1;
  EXPECT_EQ(vk_mem_vram(&used, &budget, &exact), 0);
  EXPECT_EQ(used + budget + (u64)exact, 0u);
}

TEST(VramLine, DeviceLocalHeapsOfTheDevice) {
  ASSERT_EQ(vk_init(), 1);
  u64 used = 0, budget = 0;
  // Starts at a value that is neither answer, so the check below proves that exact was written.
  int exact = -1;
  EXPECT_EQ(vk_mem_vram(&used, &budget, &exact), 1);
  EXPECT_GT(budget, 0u);
  EXPECT_EQ(exact, vk_ctx()->has_memory_budget ? 1 : 0);
  testing::internal::CaptureStderr();
  vram_log(150);
  std::string out = testing::internal::GetCapturedStderr();
  EXPECT_NE(out.find("mem: vram frame 150: vma "), std::string::npos) << out;
  EXPECT_NE(out.find("vma/driver usage heap0 "), std::string::npos) << out;
  // Takes the device down again, since the test for the line without a device skips itself while
  // one is up.
  vk_shutdown();
}

}  // namespace
