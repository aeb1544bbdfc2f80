// The overlay's data: the graph and the last second's numbers, slow presents, the averaging
// window, the modes, the sampler (one at most) and the vendor libraries through stand-ins.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/diag/perf_int.h"
#include "core/diag/perfmon_int.h"
#include "platform/plat_clock.h"
#include "tests/support/logged.h"

namespace {

constexpr u64 kMs = 1000000;
constexpr u64 kT0 = 5000 * kMs;
const u64 kNoWait[PERF_N] = {};

// Thread starts are recorded and not run, so a test decides when a sampler lives and ends.
std::atomic<int> g_spawns;
int record_spawn(PlatThreadFn, void *, const char *, u64) {
  g_spawns++;
  return 1;
}
int refuse_spawn(PlatThreadFn, void *, const char *, u64) { return 0; }

class Perfmon : public testing::Test {
 protected:
  void SetUp() override {
    perf_reset();
    perfmon_test_reset();
    g_spawns = 0;
  }
  void TearDown() override {
    perfmon_mode(0);
    // A sampler started by a test ends at its next wake-up.
    for (int i = 0; i < 10000 && perfmon_test_alive(); ++i) plat_sleep_ms(1);
    perfmon_test_spawn(nullptr);
    perfmon_test_nvml(nullptr);
    perfmon_test_adl(nullptr);
    perfmon_test_reset();
    perf_reset();
  }
  static PerfStats snap(u64 now) {
    PerfStats s;
    memset(&s, 0x7f, sizeof s);
    perfmon_snapshot_at(&s, now);
    return s;
  }
  // Presents at the given intervals (ms), the first ending at kT0 + its interval.
  static u64 frames(const std::vector<double> &ms) {
    u64 now = kT0;
    for (double d : ms) {
      now += (u64)(d * (double)kMs);
      perfmon_frame(now, (u64)(d * (double)kMs), kNoWait, 0, 0);
    }
    return now;
  }
  static std::string logged(const std::function<void()> &fn) { return test_logged(fn); }
};

TEST_F(Perfmon, LastSecondAndTheGraph) {
  const u64 now = frames({10, 20, 30});
  const PerfStats s = snap(now);
  EXPECT_FLOAT_EQ(s.fps, 3 * 1000.0f / 60);
  EXPECT_FLOAT_EQ(s.frame_ms_avg, 20);
  EXPECT_FLOAT_EQ(s.frame_ms_max, 30);
  EXPECT_FLOAT_EQ(s.frame_ms[117], 10);
  EXPECT_FLOAT_EQ(s.frame_ms[118], 20);
  EXPECT_FLOAT_EQ(s.frame_ms[119], 30);
  for (int k = 0; k < 117; ++k) EXPECT_EQ(s.frame_ms[k], 0) << k;
}

// Only presents at most a second old count; with none, the numbers read 0 and the graph stays.
TEST_F(Perfmon, NoPresentForASecondReadsZeroButKeepsTheGraph) {
  const u64 now = frames({16, 16});
  PerfStats s = snap(now + 1000 * kMs);
  EXPECT_FLOAT_EQ(s.frame_ms_avg, 16) << "the newest is exactly a second old";
  EXPECT_FLOAT_EQ(s.fps, 1000.0f / 16);
  s = snap(now + 1000 * kMs + 1);
  EXPECT_EQ(s.fps, 0);
  EXPECT_EQ(s.frame_ms_avg, 0);
  EXPECT_EQ(s.frame_ms_max, 0);
  EXPECT_FLOAT_EQ(s.frame_ms[119], 16);
  EXPECT_FLOAT_EQ(s.frame_ms[118], 16);
}

// More than 120 presents: the graph holds the newest 120, oldest first.
TEST_F(Perfmon, GraphKeepsTheNewest120) {
  std::vector<double> ms;
  for (int i = 1; i <= 130; ++i) ms.push_back(i);
  const PerfStats s = snap(frames(ms));
  EXPECT_FLOAT_EQ(s.frame_ms[0], 11);
  EXPECT_FLOAT_EQ(s.frame_ms[119], 130);
}

struct SlowCase {
  const char *name;
  u64 interval_ns;
  u64 age_ns;  // how long before the snapshot
  int slow;
};
void PrintTo(const SlowCase &c, std::ostream *os) { *os << c.name; }
const SlowCase kSlow[] = {
    {"Exactly33point4IsNotSlow", 33400000, 0, 0},
    {"OneNsMoreIs", 33400001, 0, 1},
    {"SixtySecondsOldStillCounts", 50000000, 60000 * kMs, 1},
    {"OlderDoesNot", 50000000, 60000 * kMs + 1, 0},
    {"NoIntervalIsNoPresentInterval", 0, 0, 0},
};
class PerfmonSlow : public Perfmon, public testing::WithParamInterface<SlowCase> {};

TEST_P(PerfmonSlow, CountsTheLastMinute) {
  const SlowCase &c = GetParam();
  perfmon_frame(kT0, c.interval_ns, kNoWait, 0, 0);
  EXPECT_EQ(snap(kT0 + c.age_ns).slow_frames_min, c.slow);
}
INSTANTIATE_TEST_SUITE_P(Intervals, PerfmonSlow, testing::ValuesIn(kSlow),
                         [](const auto &info) { return std::string(info.param.name); });

// The first snapshot only opens the averaging window; the next one at least 500 ms later gives
// the means per present, and gpu_ms -1 while the GPU busy total stands still.
TEST_F(Perfmon, AveragingWindow) {
  u64 wait[PERF_N] = {};
  wait[PERF_PIPE] = 2 * kMs;
  wait[PERF_TEX] = 1 * kMs;
  PerfStats s = snap(kT0);
  EXPECT_EQ(s.replay_ms, 0);
  EXPECT_EQ(s.gpu_ms, 0);
  EXPECT_EQ(s.pipe_wait_ms, 0);
  EXPECT_EQ(s.tex_ms, 0);
  EXPECT_EQ(s.tex_uploads, 0);
  for (int i = 1; i <= 5; ++i) perfmon_frame(kT0 + i * 16 * kMs, 16 * kMs, wait, 3 * kMs, 10 + 2 * i);
  s = snap(kT0 + 499 * kMs);
  EXPECT_EQ(s.replay_ms, 0) << "not yet 500 ms";
  s = snap(kT0 + 500 * kMs);
  EXPECT_FLOAT_EQ(s.replay_ms, 3);
  EXPECT_FLOAT_EQ(s.pipe_wait_ms, 2);
  EXPECT_FLOAT_EQ(s.tex_ms, 1);
  EXPECT_FLOAT_EQ(s.tex_uploads, 4) << "uploads since the window opened, per present";
  EXPECT_EQ(s.gpu_ms, -1);
  for (int i = 1; i <= 4; ++i) perfmon_frame(kT0 + (500 + i * 16) * kMs, 16 * kMs, wait, 1 * kMs, 20);
  perf_gpu_busy(20 * kMs);
  s = snap(kT0 + 1000 * kMs);
  EXPECT_FLOAT_EQ(s.gpu_ms, 5);
  EXPECT_FLOAT_EQ(s.replay_ms, 1);
  EXPECT_FLOAT_EQ(s.tex_uploads, 0);
}

// Off empties the graph and the window; frame numbers only keep them.
TEST_F(Perfmon, OffClearsTheGraphFpsKeepsIt) {
  perfmon_test_spawn(record_spawn);
  const u64 now = frames({16, 16});
  perfmon_mode(1);
  EXPECT_FLOAT_EQ(snap(now).frame_ms[119], 16);
  perfmon_mode(0);
  const PerfStats s = snap(now);
  EXPECT_EQ(s.frame_ms[119], 0);
  EXPECT_EQ(s.fps, 0);
  EXPECT_EQ(g_spawns.load(), 0) << "no sampler outside full mode";
}

// Two quick changes between full and fps mode start one sampler; a new one only once the old
// one has ended.
TEST_F(Perfmon, AtMostOneSampler) {
  perfmon_test_spawn(record_spawn);
  perfmon_mode(2);
  perfmon_mode(1);
  perfmon_mode(2);
  perfmon_mode(1);
  perfmon_mode(2);
  EXPECT_EQ(g_spawns.load(), 1);
  EXPECT_EQ(perfmon_test_alive(), 1);
  perfmon_mode(1);
  perfmon_sampler(nullptr);  // the recorded sampler runs now: full mode ended, it leaves at once
  EXPECT_EQ(perfmon_test_alive(), 0);
  perfmon_mode(2);
  EXPECT_EQ(g_spawns.load(), 2);
  EXPECT_EQ(perf_gpu_timing(), 1) << "full mode asks for GPU timing";
  perfmon_mode(1);
  perfmon_sampler(nullptr);
}

// A thread that cannot be started is said each time, and leaves the numbers unknown.
TEST_F(Perfmon, SamplerThatCannotStart) {
  perfmon_test_spawn(refuse_spawn);
  const std::string out = logged([] {
    perfmon_mode(2);
    perfmon_mode(2);
  });
  const std::string line = "perfmon: cannot start the sampling thread; the machine numbers stay empty\n";
  size_t n = 0;
  for (size_t at = out.find(line); at != std::string::npos; at = out.find(line, at + 1)) n++;
  EXPECT_EQ(n, 2u) << "once per attempt\n" << out;
  EXPECT_EQ(perfmon_test_alive(), 0);
  EXPECT_EQ(snap(kT0).gpu_temp_c, -1);
}

// --- The sampler with the vendor libraries stood in for ---

struct FakeGpu {
  const char *name;
};
std::vector<std::string> g_nvml_names;
int nv_ok() { return 0; }
int nv_count(unsigned *n) {
  *n = (unsigned)g_nvml_names.size();
  return 0;
}
int nv_handle(unsigned i, void **dev) {
  *dev = (void *)(uintptr_t)(i + 1);
  return 0;
}
int nv_name(void *dev, char *out, unsigned len) {
  snprintf(out, len, "%s", g_nvml_names[(uintptr_t)dev - 1].c_str());
  return 0;
}
int nv_util(void *, NvmlUtil *u) {
  u->gpu = 42;
  return 0;
}
int nv_temp(void *, int sensor, unsigned *c) {
  *c = sensor == 0 ? 61 : 0;
  return 0;
}
int nv_mem(void *, NvmlMemory *m) {
  m->total = 8ull << 30;
  m->used = 3ull << 30;
  return 0;
}
int nv_power(void *, unsigned *mw) {
  *mw = 123500;
  return 0;
}
int nv_clock(void *, int type, unsigned *mhz) {
  *mhz = type == 0 ? 1800 : 0;
  return 0;
}
const NvmlApi kNvml = {nv_ok, nv_count, nv_handle, nv_name, nv_util, nv_temp, nv_mem, nv_power, nv_clock};

struct NameCase {
  const char *name;
  std::vector<std::string> devices;
  const char *gpu;
  int found;  // device number + 1, 0: none
};
void PrintTo(const NameCase &c, std::ostream *os) { *os << c.name; }
const NameCase kNames[] = {
    {"DeviceHoldsTheName", {"Other", "NVIDIA GeForce RTX 4070"}, "RTX 4070", 2},
    {"NameHoldsTheDevice", {"NVIDIA GeForce RTX 4070"}, "NVIDIA GeForce RTX 4070 Laptop GPU", 1},
    {"FirstMatchWins", {"RTX 4070", "RTX 4070 Ti"}, "RTX 4070", 1},
    {"NoGpuName", {"RTX 4070"}, "", 0},
    {"NoMatch", {"RTX 4070"}, "Radeon RX 7800", 0},
};
class NvmlMatch : public Perfmon, public testing::WithParamInterface<NameCase> {};

TEST_P(NvmlMatch, NameRule) {
  const NameCase &c = GetParam();
  g_nvml_names = c.devices;
  void *dev = nullptr;
  const std::string out = logged([&] { dev = nvml_find(&kNvml, c.gpu); });
  EXPECT_EQ((uintptr_t)dev, (uintptr_t)c.found);
  EXPECT_NE(out.find(c.found ? "perfmon: NVML found the rendering GPU\n"
                             : "perfmon: NVML has no device matching the rendering GPU\n"),
            std::string::npos)
      << out;
}
INSTANTIATE_TEST_SUITE_P(Names, NvmlMatch, testing::ValuesIn(kNames),
                         [](const auto &info) { return std::string(info.param.name); });

// Runs a real sampler thread in full mode until its first sample is published.
void sample_once(void) {
  perfmon_mode(2);
  PerfStats s{};
  for (int i = 0; i < 10000; ++i) {
    perfmon_snapshot(&s);
    if (s.cpu_name[0] || s.ram_total_mb > 0) break;
    plat_sleep_ms(1);
  }
  perfmon_mode(0);
  for (int i = 0; i < 10000 && perfmon_test_alive(); ++i) plat_sleep_ms(1);
}

int vram_budget(u64 *used, u64 *budget, int *exact) {
  *used = 700ull << 20;
  *budget = 4096ull << 20;
  *exact = 1;
  return 1;
}

TEST_F(Perfmon, SamplerTakesNvmlNumbers) {
  g_nvml_names = {"RTX 4070"};
  perfmon_test_nvml(&kNvml);
  perfmon_set_gpu("NVIDIA GeForce RTX 4070", nullptr, -1, 4096);
  sample_once();
  PerfStats s;
  perfmon_snapshot(&s);
  EXPECT_STREQ(s.gpu_name, "NVIDIA GeForce RTX 4070");
  EXPECT_EQ(s.gpu_pct, 42);
  EXPECT_EQ(s.gpu_temp_c, 61);
  EXPECT_FLOAT_EQ(s.gpu_power_w, 123.5f);
  EXPECT_EQ(s.gpu_clock_mhz, 1800);
  EXPECT_EQ(s.vram_used_mb, 3072);
  EXPECT_EQ(s.vram_total_mb, 8192) << "NVML's total replaces the one given";
  EXPECT_GT(s.ram_total_mb, 0);
}

// Without NVML or ADL the GPU's own numbers stay unknown; video memory in use comes from the
// graphics back end's budget.
TEST_F(Perfmon, WithoutVendorLibrariesGpuNumbersStayUnknown) {
  perfmon_set_vram(vram_budget);
  perfmon_set_gpu("lavapipe", nullptr, -1, 0);
  sample_once();
  perfmon_set_vram(nullptr);
  PerfStats s;
  perfmon_snapshot(&s);
  EXPECT_EQ(s.gpu_temp_c, -1);
  EXPECT_EQ(s.gpu_power_w, -1);
  EXPECT_EQ(s.gpu_clock_mhz, -1);
  EXPECT_EQ(s.vram_total_mb, -1) << "a size of 0 is unknown";
  EXPECT_EQ(s.vram_used_mb, 700);
}

// ADL exists for another system only: its look-up says so once per process, however often the
// sampler starts again.
TEST_F(Perfmon, AdlNotAvailableIsSaidOnce) {
  const std::string out = logged([] {
    sample_once();
    sample_once();
  });
  const std::string line = "perfmon: ADL is not available on Linux\n";
  EXPECT_NE(out.find(line), std::string::npos) << out;
  EXPECT_EQ(out.find(line), out.rfind(line)) << out;
}

// --- ADL's adapter matching through a stand-in ---

struct FakeAdapter {
  int index, vendor, bus;
  const char *name;
  bool logs;  // answers a PM-log query
};
std::vector<FakeAdapter> g_adapters;
std::vector<int> g_pm_asked;
AdlPmLog g_log;

int adl_create(void *(*alloc)(int), int connected, void **ctx) {
  *ctx = alloc(16);
  return connected == 1 ? 0 : -1;
}
int adl_count(void *, int *n) {
  *n = (int)g_adapters.size();
  return 0;
}
int adl_info(void *, AdlAdapterInfo *info, int bytes) {
  if (bytes != (int)(g_adapters.size() * sizeof *info)) return -1;
  for (size_t i = 0; i < g_adapters.size(); ++i) {
    if (info[i].iSize != 1572) return -1;
    info[i].iAdapterIndex = g_adapters[i].index;
    info[i].iVendorID = g_adapters[i].vendor;
    info[i].iBusNumber = g_adapters[i].bus;
    snprintf(info[i].strAdapterName, sizeof info[i].strAdapterName, "%s", g_adapters[i].name);
  }
  return 0;
}
int adl_pm(void *, int adapter, AdlPmLog *out) {
  g_pm_asked.push_back(adapter);
  if (out->size != 2052) return -1;
  for (const FakeAdapter &a : g_adapters)
    if (a.index == adapter && a.logs) {
      *out = g_log;
      return 0;
    }
  return -1;
}
const AdlApi kAdl = {adl_create, adl_count, adl_info, adl_pm};

struct AdlCase {
  const char *name;
  std::vector<FakeAdapter> adapters;
  int bus;
  const char *gpu;
  int index;
};
void PrintTo(const AdlCase &c, std::ostream *os) { *os << c.name; }
const AdlCase kAdlCases[] = {
    {"ByBus", {{0, 1002, 1, "Radeon A", true}, {7, 1002, 3, "Radeon B", true}}, 3, "whatever", 7},
    {"BusOfAnotherVendor", {{0, 4318, 3, "Radeon B", true}}, 3, "Radeon B", -1},
    {"ByNameWhenTheBusIsUnknown", {{0, 1002, 1, "AMD Radeon RX 7800 XT", true}, {5, 1002, 2, "Radeon", true}}, -1,
     "Radeon RX 7800", 0},
    {"FirstMatchMustAnswer", {{2, 1002, 3, "Radeon", false}, {3, 1002, 3, "Radeon", true}}, 3, "Radeon", -1},
    {"NoAdapters", {}, 3, "Radeon", -1},
};
class AdlMatch : public Perfmon, public testing::WithParamInterface<AdlCase> {};

TEST_P(AdlMatch, TakesTheFirstMatchingAdapterWithAPmLog) {
  const AdlCase &c = GetParam();
  g_adapters = c.adapters;
  g_pm_asked.clear();
  PerfmonGpu gpu;
  snprintf(gpu.name, sizeof gpu.name, "%s", c.gpu);
  gpu.bus = c.bus;
  void *ctx = nullptr;
  int index = -2;
  const std::string out = logged([&] { index = adl_find(&kAdl, &gpu, &ctx); });
  free(ctx);
  EXPECT_EQ(index, c.index);
  EXPECT_LE(g_pm_asked.size(), 1u) << "only the first match is asked";
  if (!c.adapters.empty())
    EXPECT_NE(out.find(c.index >= 0 ? "perfmon: ADL found the rendering GPU\n"
                                     : "perfmon: ADL has no PM log for the rendering GPU\n"),
              std::string::npos)
        << out;
}
INSTANTIATE_TEST_SUITE_P(Adapters, AdlMatch, testing::ValuesIn(kAdlCases),
                         [](const auto &info) { return std::string(info.param.name); });

// Sensors: a supported one is used, else its fallback; GPU use only when nothing gave it before.
TEST(PerfmonAdlSensors, FallbacksAndSupport) {
  g_adapters = {{4, 1002, 0, "Radeon", true}};
  g_log = AdlPmLog{};
  g_log.sensors[ADL_PMLOG_TEMPERATURE_HOTSPOT] = {1, 88};
  g_log.sensors[ADL_PMLOG_TEMPERATURE_EDGE] = {0, 70};
  g_log.sensors[ADL_PMLOG_BOARD_POWER] = {1, 210};
  g_log.sensors[ADL_PMLOG_ASIC_POWER] = {1, 150};
  g_log.sensors[ADL_PMLOG_INFO_ACTIVITY_GFX] = {1, 97};
  PerfmonSample s;
  memset(&s, 0, sizeof s);
  s.gpu_pct = 12;  // already given by an earlier source
  s.gpu_clock_mhz = -1;
  adl_sample(&kAdl, nullptr, 4, &s);
  EXPECT_EQ(s.gpu_temp_c, 88);
  EXPECT_EQ(s.gpu_power_w, 210);
  EXPECT_EQ(s.gpu_pct, 12);
  EXPECT_EQ(s.gpu_clock_mhz, -1) << "an unsupported sensor leaves the number unknown";
  s.gpu_pct = -1;
  adl_sample(&kAdl, nullptr, 4, &s);
  EXPECT_EQ(s.gpu_pct, 97);
}

}  // namespace
