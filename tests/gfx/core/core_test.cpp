// Device answers, handle packing, pools and buffers of the front end, against a recording back end.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/base/host.h"
#include "cpu/cpu.h"
#include "cpu/hostfn.h"
#include "tests/gfx/core/pool_obj.h"
#include "gfx/qgx/api/qgx_api_core.h"
#include "gfx/qgx/api/qgx_api_core_int.h"
#include "gfx/qgx/api/qgx_hooks.h"
#include "gfx/qgx/api/qgx_pool.h"
#include "gfx/qgx/host/gfx.h"
#include "gfx/qgx/host/gfx_int.h"
#include "tests/support/child.h"
#include "tests/support/fatal_case.h"
#include "tests/gfx/fake/backend_swap.h"

namespace {

constexpr u32 NO_CPU = QGX_MEMORY_POOL_FLAGS_CPU_NO_ACCESS;
constexpr u32 PHYS = QGX_MEMORY_POOL_FLAGS_PHYSICAL;
constexpr u32 VIRT = QGX_MEMORY_POOL_FLAGS_VIRTUAL;
constexpr u64 K64 = 0x10000;

// What the back end was told.
struct Seen {
  int refuse_init = 0;
  int refuse_map = 0;
  std::vector<pool_t *> inits, finis;
  int maps = 0;
  std::vector<std::pair<u64, u64>> written, read;
} seen;

GfxBackend fake() {
  GfxBackend b = gfx_null_backend;
  b.name = "fake";
  b.pool_init = [](pool_t *p) {
    seen.inits.push_back(p);
    return seen.refuse_init ? 0 : 1;
  };
  b.pool_fini = [](pool_t *p) { seen.finis.push_back(p); };
  b.pool_map_virtual = [](pool_t *, int, const qgx_mapping_t *) {
    seen.maps++;
    return seen.refuse_map ? 0 : 1;
  };
  b.guest_written = [](u64 a, u64 n) { seen.written.push_back({a, n}); };
  b.guest_read = [](u64 a, u64 n) { seen.read.push_back({a, n}); };
  return b;
}
const GfxBackend fake_backend = fake();

class Core : public ::testing::Test {
 protected:
  void SetUp() override {
    seen = Seen{};
    backend_use(&fake_backend);
  }
  void TearDown() override {
    backend_restore();
  }
};

u64 call1(void (*fn)(Cpu *), u64 x0, u64 x1 = 0, u64 x2 = 0) {
  static Cpu c;
  c = Cpu{};
  c.x[0] = x0;
  c.x[1] = x1;
  c.x[2] = x2;
  fn(&c);
  return c.x[0];
}

// ---- Device ----

TEST(CoreDevice, PropertiesFollowTheGameVersion) {
  struct Row {
    u32 prop;
    i32 v100, v180;
  } rows[] = {{0, 231, 231},         {1, 16, 39},          {48, 11, 20}, {127, 65535, 2147483647},
              {130, 65535, 4194303}, {152, 131072, 262144}, {157, 11, 14}, {159, 11, 20},
              {158, 201, 201},       {169, 1, 1}};
  for (const Row &r : rows) {
    EXPECT_EQ(qgx_device_integer(100, r.prop), r.v100) << r.prop;
    EXPECT_EQ(qgx_device_integer(180, r.prop), r.v180) << r.prop;
  }
}

TEST(CoreDevice, HandlesPackIdsAndWidenSigned) {
  struct Row {
    void (*fn)(Cpu *);
    u64 a, b, want;
  } rows[] = {
      {qgx_impl_qgxDeviceGetTextureHandle, 0x12345, 7, 0x712345},
      {qgx_impl_qgxDeviceGetTextureHandle, 0xFFFFF, 4095, 0xFFFFFFFFull},
      // Only the low 32 bits of an argument register count.
      {qgx_impl_qgxDeviceGetTextureHandle, 0xFFFFFFFF00000001ull, 0xFFFFFFFF00000002ull, 0x200001},
      {qgx_impl_qgxDeviceGetTexelFetchHandle, 0xFFFFF, 0, 0xFFFFF},
      {qgx_impl_qgxDeviceGetImageHandle, 0xFFFFFFFFu, 0, ~0ull},
      {qgx_impl_qgxDeviceGetSeparateTextureHandle, 0x80000000u, 0, 0xFFFFFFFF80000000ull},
      {qgx_impl_qgxDeviceGetSeparateSamplerHandle, 3, 0, 3ull << 20},
      {qgx_impl_qgxDeviceGetSeparateSamplerHandle, 0xFFFFFFFFu, 0, ~0ull << 20},
  };
  for (const Row &r : rows) EXPECT_EQ(call1(r.fn, 0, r.a, r.b), r.want) << std::hex << r.a << " " << r.b;
}

TEST(CoreDevice, DepthModeSetsTheProcessFlag) {
  alignas(16) static u8 dev[12288];
  call1(qgx_impl_qgxDeviceSetDepthMode, (u64)dev, QGX_DEPTH_MODE_NEAR_IS_MINUS_W);
  EXPECT_EQ(qgx_depth_minus_w(), 1);
  EXPECT_EQ(((dev_t_ *)dev)->depth_mode, 0u);
  call1(qgx_impl_qgxDeviceSetDepthMode, (u64)dev, QGX_DEPTH_MODE_NEAR_IS_ZERO);
  EXPECT_EQ(qgx_depth_minus_w(), 0);
  EXPECT_EQ(((dev_t_ *)dev)->depth_mode, 1u);
}

TEST(CoreDevice, SerialsStartAtOneAndGrow) {
  ChildResult r = run_in_child([] {
    u64 a = qgx_new_serial(), b = qgx_new_serial();
    printf("serials %llu %llu\n", (unsigned long long)a, (unsigned long long)b);
  });
  EXPECT_NE(r.output.find("serials 1 2\n"), std::string::npos) << r.output;
}

void bad_texture() { call1(qgx_impl_qgxDeviceGetTextureHandle, 0, 1, 4096); }
void bad_texture_id() { call1(qgx_impl_qgxDeviceGetTextureHandle, 0, 0x100000, 0); }
void negative_texture_id() { call1(qgx_impl_qgxDeviceGetTextureHandle, 0, 0xFFFFFFFFu, 0); }
void bad_texel_fetch() { call1(qgx_impl_qgxDeviceGetTexelFetchHandle, 0, 0x100000); }
void bad_property() { (void)qgx_device_integer(180, 170); }
void flush_past_buffer() {
  buf_t b{QGX_BUF_MAGIC, 0, nullptr, 0, 0x100};
  qgx_buffer_flush(&b, 0x80, 0x81);
}
void flush_negative() {
  buf_t b{QGX_BUF_MAGIC, 0, nullptr, 0, 0x100};
  qgx_buffer_flush(&b, -1, 1);
}
void flush_offset_past() {
  buf_t b{QGX_BUF_MAGIC, 0, nullptr, 0, 0x100};
  qgx_buffer_flush(&b, 0x101, 0);
}

class CoreFatal : public FatalCases {};
TEST_P(CoreFatal, EndsWithItsMessage) { expect_fatal(GetParam()); }

INSTANTIATE_TEST_SUITE_P(
    Core, CoreFatal,
    ::testing::Values(FatalCase{"SamplerId4096", bad_texture, "qgx: texture handle ids out of range 1/4096"},
                      FatalCase{"TextureIdPast20Bits", bad_texture_id, "qgx: texture handle ids out of range 1048576/0"},
                      FatalCase{"NegativeTextureId", negative_texture_id, "qgx: texture handle ids out of range -1/0"},
                      FatalCase{"TexelFetchId", bad_texel_fetch, "qgx: texel fetch id out of range 1048576"},
                      FatalCase{"Property170", bad_property, "qgx: unsupported QGX device property 0xaa"},
                      FatalCase{"BufferFlushPastEnd", flush_past_buffer,
                                "qgx: BufferFlushMappedRange 0x80+0x81 outside the buffer (0x100 bytes)"},
                      FatalCase{"BufferFlushNegative", flush_negative, "outside the buffer (0x100 bytes)"},
                      FatalCase{"BufferFlushOffsetPast", flush_offset_past,
                                "qgx: BufferFlushMappedRange 0x101+0 outside the buffer"}),
    fatal_case_name);

// ---- Pools ----

TEST_F(Core, PoolPlacementByFlagsAndStorage) {
  alignas(16) static u8 storage[4 * K64];
  const u64 game = (u64)storage;
  struct Row {
    const char *what;
    u64 mem, size;
    u32 flags;
    int ok;
    int in_window;  // mem lies in the GPU window
    u64 mem_is;     // when not in the window and ok: the expected mem
  } rows[] = {
      {"ordinary with storage", game, 0x100, 0, 1, 0, game},
      {"uncached with storage", game, 0x100, QGX_MEMORY_POOL_FLAGS_CPU_UNCACHED, 1, 0, game},
      {"physical CPU-visible keeps storage", game, K64, PHYS, 1, 0, game},
      {"physical GPU-only goes to the window", game, K64, PHYS | NO_CPU, 1, 1, 0},
      {"virtual GPU-only goes to the window", 0, 2 * K64, VIRT | NO_CPU, 1, 1, 0},
      {"virtual and physical", 0, K64, VIRT | PHYS | NO_CPU, 0, 0, 0},
      {"virtual size not 64 KiB", 0, 0x18000, VIRT | NO_CPU, 0, 0, 0},
      {"virtual size 0", 0, 0, VIRT | NO_CPU, 0, 0, 0},
      {"virtual with storage", game, K64, VIRT | NO_CPU, 0, 0, 0},
      {"virtual CPU-visible", 0, K64, VIRT, 0, 0, 0},
      {"physical without storage", 0, K64, PHYS | NO_CPU, 0, 0, 0},
      {"ordinary CPU-visible without storage", 0, 0x100, 0, 0, 0, 0},
      {"ordinary GPU-only of size 0", 0, 0, NO_CPU, 0, 0, 0},
  };
  for (const Row &r : rows) {
    PoolObj p;
    EXPECT_EQ(p.init(r.mem, r.size, r.flags), r.ok) << r.what;
    EXPECT_EQ(p.rec.magic, r.ok ? QGX_POOL_MAGIC : 0u) << r.what;
    EXPECT_EQ(p.rec.game_mem, r.mem) << r.what;
    if (!r.ok) {
      EXPECT_EQ(qgx_pool_find(r.mem ? r.mem : QGX_GPU_WINDOW_LO, 1), nullptr) << r.what;
      continue;
    }
    EXPECT_EQ(qgx_gpu_only(p.rec.mem), r.in_window) << r.what;
    EXPECT_EQ(p.rec.span, r.in_window ? r.size : 0) << r.what;
    if (!r.in_window) EXPECT_EQ(p.rec.mem, r.mem_is) << r.what;
    EXPECT_EQ(qgx_pool_find(p.rec.mem, r.size), &p.rec) << r.what;
    // The mapping the game sees: none for GPU-only pools, whose storage stays where it was.
    EXPECT_EQ(call1(qgx_impl_qgxMemoryPoolMap, (u64)&p.rec), (r.flags & NO_CPU) ? 0 : p.rec.mem) << r.what;
    qgx_pool_finalize(&p.rec);
    EXPECT_EQ(p.rec.magic, 0u) << r.what;
    EXPECT_EQ(p.rec.mem, r.mem) << r.what;
    EXPECT_EQ(qgx_pool_find(r.in_window ? QGX_GPU_WINDOW_LO : r.mem, 1), nullptr) << r.what;
  }
}

TEST_F(Core, WindowSpansAreFirstFitAndGivenBack) {
  PoolObj a, b, c, d;
  ASSERT_EQ(a.init(0, K64, VIRT | NO_CPU), 1);
  ASSERT_EQ(b.init(0, K64, VIRT | NO_CPU), 1);
  EXPECT_EQ(a.rec.mem, QGX_GPU_WINDOW_LO);
  EXPECT_EQ(b.rec.mem, QGX_GPU_WINDOW_LO + K64);
  qgx_pool_finalize(&a.rec);
  ASSERT_EQ(c.init(0, K64, VIRT | NO_CPU), 1);
  EXPECT_EQ(c.rec.mem, QGX_GPU_WINDOW_LO);
  // Too large for the hole at the start: placed behind the last span.
  ASSERT_EQ(d.init(0, 2 * K64, VIRT | NO_CPU), 1);
  EXPECT_EQ(d.rec.mem, QGX_GPU_WINDOW_LO + 2 * K64);
  // A refused pool gives its span back.
  seen.refuse_init = 1;
  PoolObj e;
  EXPECT_EQ(e.init(0, K64, VIRT | NO_CPU), 0);
  seen.refuse_init = 0;
  ASSERT_EQ(e.init(0, K64, VIRT | NO_CPU), 1);
  EXPECT_EQ(e.rec.mem, QGX_GPU_WINDOW_LO + 4 * K64);
  for (PoolObj *p : {&b, &c, &d, &e}) qgx_pool_finalize(&p->rec);
  EXPECT_EQ(seen.finis.size(), 5u);
}

TEST_F(Core, WindowFullRefusesThePool) {
  PoolObj big, more;
  ASSERT_EQ(big.init(0, QGX_GPU_WINDOW_HI - QGX_GPU_WINDOW_LO, VIRT | NO_CPU), 1);
  ChildResult r = run_in_child([&] { printf("ok %d\n", more.init(0, K64, VIRT | NO_CPU)); });
  EXPECT_NE(r.output.find("qgx: GPU address window full, virtual pool of 0x10000 bytes refused"), std::string::npos)
      << r.output;
  EXPECT_NE(r.output.find("ok 0\n"), std::string::npos) << r.output;
  qgx_pool_finalize(&big.rec);
}

TEST_F(Core, BackEndRefusalFailsThePoolAndLeavesNoEntry) {
  alignas(16) static u8 storage[0x100];
  seen.refuse_init = 1;
  PoolObj p;
  EXPECT_EQ(p.init((u64)storage, sizeof storage, 0), 0);
  EXPECT_EQ(p.rec.magic, 0u);
  EXPECT_EQ(qgx_pool_find((u64)storage, 1), nullptr);
  ASSERT_EQ(seen.inits.size(), 1u);
  // Finalizing a failed pool does nothing.
  qgx_pool_finalize(&p.rec);
  EXPECT_TRUE(seen.finis.empty());
}

// Storage used in place must be mapped in every byte; the back end never hears of a pool whose
// storage is not, and nothing is indexed for it.
TEST_F(Core, PoolStorageWithNothingMappedIsRefused) {
  u8 *m = (u8 *)mmap(nullptr, 3 * K64, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(m, MAP_FAILED);
  ASSERT_EQ(munmap(m + 2 * K64, K64), 0);  // the third 64 KiB are mapped no more
  const u64 base = (u64)(uintptr_t)m;
  struct Row {
    const char *what;
    u64 mem, size;
    u32 flags;
    int ok;
  } rows[] = {
      {"mapped", base, 2 * K64, 0, 1},
      {"running past the mapping", base + K64, 2 * K64, 0, 0},
      {"nothing mapped", base + 2 * K64, K64, 0, 0},
      {"CPU-visible physical, past the mapping", base + K64, 2 * K64, PHYS, 0},
      {"wrapping around", ~0ull - 0xFF, 0x200, 0, 0},
      // GPU-only physical storage is not used: the pool lives in the window.
      {"GPU-only physical, nothing mapped", base + 2 * K64, K64, PHYS | NO_CPU, 1},
  };
  for (const Row &r : rows) {
    const size_t inits = seen.inits.size();
    PoolObj p;
    EXPECT_EQ(p.init(r.mem, r.size, r.flags), r.ok) << r.what;
    EXPECT_EQ(seen.inits.size(), inits + (r.ok ? 1 : 0)) << r.what;
    if (r.ok) {
      qgx_pool_finalize(&p.rec);
      continue;
    }
    EXPECT_EQ(p.rec.magic, 0u) << r.what;
    EXPECT_EQ(qgx_pool_find(r.mem, 1), nullptr) << r.what;
  }
  ChildResult c = run_in_child([&] {
    PoolObj p;
    (void)p.init(base + K64, 2 * K64, 0);
  });
  char line[128];
  snprintf(line, sizeof line, "qgx: MemoryPoolInitialize: storage %p (0x20000 bytes) is not mapped guest memory",
           (void *)(m + K64));
  EXPECT_NE(c.output.find(line), std::string::npos) << c.output;
  munmap(m, 2 * K64);
}

TEST_F(Core, GpuNoAccessPoolsAreNotIndexed) {
  alignas(16) static u8 storage[0x100];
  PoolObj p;
  ASSERT_EQ(p.init((u64)storage, sizeof storage, QGX_MEMORY_POOL_FLAGS_GPU_NO_ACCESS), 1);
  EXPECT_EQ(qgx_pool_find((u64)storage, 1), nullptr);
  qgx_pool_finalize(&p.rec);
}

TEST_F(Core, OwnStorageIsReusedAndLimitedToFourPools) {
  ChildResult r = run_in_child([] {
    PoolObj p[5];
    for (int i = 0; i < 4; i++) printf("init %d %d\n", i, p[i].init(0, 0x2000, NO_CPU));
    printf("fifth %d\n", p[4].init(0, 0x100, NO_CPU));
    u64 first = p[0].rec.mem;
    printf("distinct %d\n", first != p[1].rec.mem && first != 0);
    qgx_pool_finalize(&p[0].rec);
    printf("mem after finalize %d\n", p[0].rec.mem == 0);
    printf("smaller reuses %d\n", p[4].init(0, 0x1000, NO_CPU) && p[4].rec.mem == first);
    printf("found %d\n", qgx_pool_find(first, 0x1000) == &p[4].rec);
  });
  ASSERT_EQ(r.exit_code, 0) << r.output;
  for (const char *line :
       {"init 3 1\n", "fifth 0\n", "distinct 1\n", "mem after finalize 1\n", "smaller reuses 1\n", "found 1\n",
        "qgx: MemoryPoolInitialize: pool without storage, flags 0x1 size 0x100",
        "qgx: MemoryPoolInitialize: GPU-only pool without storage (flags 0x1 size 0x2000): the runtime's own"})
    EXPECT_NE(r.output.find(line), std::string::npos) << line << "\n" << r.output;
}

TEST_F(Core, RefusedPoolGivesItsOwnStorageBack) {
  ChildResult r = run_in_child([] {
    seen.refuse_init = 1;
    PoolObj p;
    for (int i = 0; i < 5; i++) (void)p.init(0, 0x1000, NO_CPU);
    seen.refuse_init = 0;
    PoolObj q[4];
    int ok = 1;
    for (PoolObj &o : q) ok &= o.init(0, 0x1000, NO_CPU);
    printf("after refusals %d\n", ok);
  });
  EXPECT_NE(r.output.find("after refusals 1\n"), std::string::npos) << r.output;
}

TEST_F(Core, FinalizeKeepsTheGamesStorageOfAWindowPool) {
  alignas(16) static u8 storage[K64];
  PoolObj p;
  ASSERT_EQ(p.init((u64)storage, K64, PHYS | NO_CPU), 1);
  EXPECT_EQ(call1(qgx_impl_qgxMemoryPoolMap, (u64)&p.rec), 0u);
  EXPECT_EQ(p.rec.game_mem, (u64)storage);
  u64 window = p.rec.mem;
  qgx_pool_finalize(&p.rec);
  EXPECT_EQ(p.rec.mem, (u64)storage);
  EXPECT_EQ(p.rec.span, 0u);
  EXPECT_EQ(qgx_pool_find(window, 1), nullptr);
}

TEST_F(Core, MapVirtualChecksEveryRequest) {
  alignas(16) static u8 storage[2 * K64];
  PoolObj v, ph, ord;
  ASSERT_EQ(v.init(0, 4 * K64, VIRT | NO_CPU), 1);
  ASSERT_EQ(ph.init((u64)storage, 2 * K64, PHYS), 1);
  ASSERT_EQ(ord.init((u64)storage, 0x100, 0), 1);
  const u64 P = (u64)&ph.rec, O = (u64)&ord.rec;
  struct Row {
    const char *what;
    pool_t *target;
    int count;
    qgx_mapping_t req;
    int ok;
  } rows[] = {
      {"map", &v.rec, 1, {P, 0, 0, 2 * K64, 0, 0}, 1},
      {"unmap", &v.rec, 1, {0, 0, 2 * K64, 2 * K64, 0, 0}, 1},
      {"no requests", &v.rec, 0, {}, 1},
      {"target not virtual", &ph.rec, 1, {P, 0, 0, K64, 0, 0}, 0},
      {"negative count", &v.rec, -1, {}, 0},
      {"negative virtual offset", &v.rec, 1, {P, 0, -(i64)K64, K64, 0, 0}, 0},
      {"empty", &v.rec, 1, {P, 0, 0, 0, 0, 0}, 0},
      {"unaligned size", &v.rec, 1, {P, 0, 0, 0x8000, 0, 0}, 0},
      {"unaligned physical offset", &v.rec, 1, {P, 0x1000, 0, K64, 0, 0}, 0},
      {"past the virtual pool", &v.rec, 1, {P, 0, 3 * K64, 2 * K64, 0, 0}, 0},
      {"virtual offset wraps", &v.rec, 1, {0, 0, 0x7FFFFFFFFFFF0000, 0xFFFFFFFFFFFF0000ull, 0, 0}, 0},
      {"source not physical", &v.rec, 1, {O, 0, 0, K64, 0, 0}, 0},
      {"past the physical pool", &v.rec, 1, {P, K64, 0, 2 * K64, 0, 0}, 0},
  };
  for (const Row &r : rows) {
    int maps = seen.maps;
    EXPECT_EQ(qgx_pool_map_virtual(r.target, r.count, r.count > 0 ? &r.req : nullptr), r.ok) << r.what;
    EXPECT_EQ(seen.maps - maps, r.ok) << r.what;
  }
  // A null request array with a count.
  EXPECT_EQ(qgx_pool_map_virtual(&v.rec, 1, nullptr), 0);
  for (PoolObj *p : {&v, &ph, &ord}) qgx_pool_finalize(&p->rec);
  // A finalised virtual pool is no target.
  EXPECT_EQ(qgx_pool_map_virtual(&v.rec, 0, nullptr), 0);
}

TEST_F(Core, MapVirtualRefusedByTheBackEndIsFatal) {
  PoolObj v;
  ASSERT_EQ(v.init(0, K64, VIRT | NO_CPU), 1);
  ChildResult r = run_in_child([&] {
    seen.refuse_map = 1;
    qgx_mapping_t m{0, 0, 0, K64, 0, 0};
    (void)qgx_pool_map_virtual(&v.rec, 1, &m);
  });
  EXPECT_EQ(r.exit_code, 70);
  EXPECT_NE(r.output.find("qgx: MapVirtual of 1 requests failed after validation"), std::string::npos) << r.output;
  qgx_pool_finalize(&v.rec);
}

// The flushed ranges the hook received.
std::vector<std::tuple<pool_t *, u64, u64>> flushed;

TEST_F(Core, PoolFlushIsCutToThePoolAndCounted) {
  alignas(16) static u8 storage[0x100];
  PoolObj p;
  ASSERT_EQ(p.init((u64)storage, sizeof storage, QGX_MEMORY_POOL_FLAGS_CPU_CACHED), 1);
  flushed.clear();
  qgx_set_pool_flushed([](pool_t *pl, u64 o, u64 n) { flushed.push_back({pl, o, n}); });
  u32 trace = rt_trace;
  rt_trace |= RT_TRACE_PERF;
  u64 stats[12];
  qgx_flush_stats(stats);
  qgx_pool_flush(&p.rec, 0x10, 0x20);
  qgx_pool_flush(&p.rec, 0xF0, 0x100);  // cut to the pool's end
  qgx_pool_flush(&p.rec, 0x100, 1);     // at the end: nothing
  qgx_pool_flush(&p.rec, -1, 1);        // negative: nothing
  qgx_pool_flush(nullptr, 0, 8);        // counted as other
  qgx_flush_stats(stats);
  rt_trace = trace;
  qgx_set_pool_flushed(nullptr);
  using F = std::tuple<pool_t *, u64, u64>;
  EXPECT_EQ(flushed, (std::vector<F>{{&p.rec, 0x10, 0x20}, {&p.rec, 0xF0, 0x10}}));
  // [pool][cached]: 4 calls, 0x20 + 0x100 + 1 + 1 bytes; [pool][other]: 1 call, 8 bytes.
  EXPECT_EQ(stats[0], 4u);
  EXPECT_EQ(stats[1], 0x122u);
  EXPECT_EQ(stats[4], 1u);
  EXPECT_EQ(stats[5], 8u);
  qgx_flush_stats(stats);
  for (u64 s : stats) EXPECT_EQ(s, 0u);
  qgx_pool_finalize(&p.rec);
}

TEST_F(Core, GfxTraceLines) {
  ChildResult r = run_in_child([] {
    rt_trace = RT_TRACE_GFX;
    PoolObj v, bad;
    (void)v.init(0, 2 * K64, VIRT | NO_CPU);
    (void)bad.init(0, 0x18000, VIRT | NO_CPU);
    alignas(16) static u8 storage[2 * K64];
    PoolObj ph;
    (void)ph.init((u64)storage, 2 * K64, PHYS);
    qgx_mapping_t m[2] = {{(u64)&ph.rec, 0, 0, K64, 0, 0}, {0, 0, K64, K64, 0, 0}};
    (void)qgx_pool_map_virtual(&v.rec, 2, m);
    alignas(16) static u8 dev[12288];
    call1(qgx_impl_qgxDeviceSetDepthMode, (u64)dev, 0);
  });
  ASSERT_EQ(r.exit_code, 0) << r.output;
  for (const char *line : {"mem 0x8000000000 size 0x20000 flags 0x201 storage (nil)\n",
                           "qgx: virtual pool size 0x18000 is not a multiple of 64 KiB",
                           "size 0x18000 flags 0x201 storage (nil) failed\n",
                           "qgx: MapVirtual pool ", ", 2 requests, 0x10000 bytes mapped, 0x10000 unmapped",
                           "qgx: depth mode near is -w (GL): vertex shaders map z to (z+w)/2"})
    EXPECT_NE(r.output.find(line), std::string::npos) << line << "\n" << r.output;
}

// ---- Buffers ----

TEST_F(Core, BufferInitializeBounds) {
  alignas(16) static u8 storage[0x100];
  PoolObj p, dead;
  ASSERT_EQ(p.init((u64)storage, sizeof storage, 0), 1);
  struct Row {
    const char *what;
    pool_t *pool;
    i64 off;
    u64 size;
    int ok;
  } rows[] = {
      {"whole pool", &p.rec, 0, 0x100, 1},
      {"empty at the end", &p.rec, 0x100, 0, 1},
      {"inside", &p.rec, 0x40, 0x80, 1},
      {"negative offset", &p.rec, -1, 1, 0},
      {"offset past the end", &p.rec, 0x101, 0, 0},
      {"size too big", &p.rec, 0x40, 0xC1, 0},
      {"size wraps", &p.rec, 0x40, ~0ull, 0},
      {"no pool", nullptr, 0, 0, 0},
      {"pool not initialised", &dead.rec, 0, 0, 0},
  };
  for (const Row &r : rows) {
    buf_t b;
    memset(&b, 0xAB, sizeof b);
    buf_builder_t bb{0, r.pool, r.off, r.size};
    EXPECT_EQ(qgx_buffer_initialize(&b, &bb), r.ok) << r.what;
    if (r.ok) {
      EXPECT_EQ(b.magic, QGX_BUF_MAGIC) << r.what;
      EXPECT_EQ(b.pool, r.pool) << r.what;
      EXPECT_EQ(b.off, r.off) << r.what;
      EXPECT_EQ(b.size, r.size) << r.what;
    } else {
      EXPECT_EQ(b.magic, 0xABABABABu) << r.what;
    }
  }
  qgx_pool_finalize(&p.rec);
}

TEST_F(Core, BufferAddressesMapsAndFlushes) {
  alignas(16) static u8 storage[0x100];
  PoolObj cpu, gpu;
  ASSERT_EQ(cpu.init((u64)storage, sizeof storage, 0), 1);
  ASSERT_EQ(gpu.init(0, K64, VIRT | NO_CPU), 1);
  buf_t bc{}, bg{};
  buf_builder_t b1{0, &cpu.rec, 0x40, 0x80}, b2{0, &gpu.rec, 0x40, 0x80};
  ASSERT_EQ(qgx_buffer_initialize(&bc, &b1), 1);
  ASSERT_EQ(qgx_buffer_initialize(&bg, &b2), 1);
  EXPECT_EQ(call1(qgx_impl_qgxBufferMap, (u64)&bc), (u64)storage + 0x40);
  EXPECT_EQ(call1(qgx_impl_qgxBufferGetAddress, (u64)&bc), (u64)storage + 0x40);
  EXPECT_EQ(call1(qgx_impl_qgxBufferMap, (u64)&bg), 0u);
  EXPECT_EQ(call1(qgx_impl_qgxBufferGetAddress, (u64)&bg), QGX_GPU_WINDOW_LO + 0x40);
  qgx_buffer_flush(&bc, 0x10, 0x20);
  qgx_buffer_flush(&bc, 0x80, 0);  // empty: nothing
  qgx_buffer_flush(&bg, 0, 0x80);  // GPU window: nothing
  using W = std::pair<u64, u64>;
  EXPECT_EQ(seen.written, (std::vector<W>{{(u64)storage + 0x50, 0x20}}));
  buf_t none{QGX_BUF_MAGIC, 0, nullptr, 0, 0};
  EXPECT_EQ(call1(qgx_impl_qgxBufferGetAddress, (u64)&none), 0u);
  qgx_pool_finalize(&cpu.rec);
  qgx_pool_finalize(&gpu.rec);
}

}  // namespace

namespace {

TEST_F(Core, MemcpyReadsBackLargeSourcesAndAllowsOverlap) {
  static u8 buf[4096];
  for (int i = 0; i < 4096; i++) buf[i] = (u8)i;
  Cpu c{};
  struct Row {
    u64 dst, src, n;
    int read_back;
  } rows[] = {{100, 0, 1023, 0}, {0, 1, 1024, 1}, {2048, 2000, 2000, 1}, {5, 5, 0, 0}};
  for (const Row &r : rows) {
    std::vector<u8> want(buf, buf + sizeof buf);
    memmove(want.data() + r.dst, want.data() + r.src, r.n);
    seen.read.clear();
    c.x[0] = (u64)(buf + r.dst);
    c.x[1] = (u64)(buf + r.src);
    c.x[2] = r.n;
    ov_memcpy(&c);
    EXPECT_EQ(c.x[0], (u64)(buf + r.dst)) << r.n;
    EXPECT_EQ(std::vector<u8>(buf, buf + sizeof buf), want) << r.n;
    using W = std::pair<u64, u64>;
    std::vector<W> want_read;
    if (r.read_back) want_read.push_back({(u64)(buf + r.src), r.n});
    EXPECT_EQ(seen.read, want_read) << r.n;
  }
  EXPECT_NE(hostfn_override("memcpy"), nullptr);
}

}  // namespace
