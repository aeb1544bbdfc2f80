// Debug annotations, timestamps, the device's debugger question, the pool's size and the
// invalidation of mapped pool and buffer ranges, called by name through the procedure table.
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <memory>
#include <utility>
#include <vector>

#include "core/base/host.h"
#include "cpu/exports.h"
#include "tests/gfx/core/pool_obj.h"
#include "gfx/qgx/api/qgx_api_core_int.h"
#include "gfx/qgx/api/qgx_ext_annot.h"
#include "gfx/qgx/host/gfx.h"
#include "gfx/qgx/host/gfx_int.h"
#include "gfx/qgx/procs/qgx_proc_names.h"
#include "gfx/qgx/procs/qgx_procs_int.h"
#include "tests/gfx/cmd/cmd_helpers.h"
#include "tests/gfx/fake/backend_swap.h"

namespace {

constexpr u32 NO_CPU = QGX_MEMORY_POOL_FLAGS_CPU_NO_ACCESS;
constexpr u32 CACHED = QGX_MEMORY_POOL_FLAGS_CPU_CACHED;
constexpr u32 PHYS = QGX_MEMORY_POOL_FLAGS_PHYSICAL;
constexpr u32 VIRT = QGX_MEMORY_POOL_FLAGS_VIRTUAL;
constexpr u64 K64 = 0x10000;

using Range = std::pair<u64, u64>;
std::vector<Range> reads;  // guest_read calls, in order

GfxBackend recording() {
  GfxBackend b = gfx_null_backend;
  b.name = "recording";
  b.guest_read = [](u64 a, u64 n) { reads.push_back({a, n}); };
  return b;
}
const GfxBackend recording_backend = recording();

// Calls the entry registered under name with the arguments in x0 upward; its x0.
u64 api(const char *name, std::initializer_list<u64> args) {
  GuestFn fn = qgx_proc_entry(name);
  EXPECT_NE(fn, nullptr) << name;
  return fn ? qcall(fn, args) : 0;
}

// The game's pool and buffer objects.
struct BufObj {
  alignas(16) union {
    buf_t rec;
    u8 bytes[48];
  };
  BufObj() : bytes{} {}
  int init(pool_t *pool, i64 off, u64 size) {
    buf_builder_t b{};
    b.pool = pool;
    b.off = off;
    b.size = size;
    return qgx_buffer_initialize(&rec, &b);
  }
  u64 a() { return (u64)(uintptr_t)&rec; }
};

class Annot : public CmdTest {
 protected:
  void SetUp() override {
    CmdTest::SetUp();
    reads.clear();
    backend_use(&recording_backend);
  }
  void TearDown() override {
    backend_restore();
    CmdTest::TearDown();
  }
};

const char *const annotations[] = {
    "qgxDeviceSetDebugLabel",
    "qgxQueueSetDebugLabel",
    "qgxMemoryPoolSetDebugLabel",
    "qgxBufferSetDebugLabel",
    "qgxCommandBufferSetDebugLabel",
    "qgxSyncSetDebugLabel",
    "qgxCommandBufferPushDebugGroupStatic",
    "qgxCommandBufferPushDebugGroupDynamic",
    "qgxCommandBufferPushDebugGroup",
    "qgxCommandBufferPopDebugGroup",
    "qgxCommandBufferPopDebugGroupId",
    "qgxCommandBufferInsertDebugMarkerStatic",
    "qgxCommandBufferInsertDebugMarkerDynamic",
    "qgxCommandBufferInsertDebugMarker",
    "qgxCommandBufferInsertCheckpointStatic",
    "qgxCommandBufferInsertCheckpointDynamic",
    "qgxDeviceSetAutomaticCheckpointsMask",
};

// ---- The procedure table ----

TEST(AnnotProcs, EveryNameOfTheAreaHasAnImplementation) {
  int n = 0;
  for (const QgxProcName &p : qgx_proc_names) {
    if (strcmp(p.group, "debug") != 0) continue;
    ++n;
    GuestFn fn = qgx_proc_entry(p.name);
    EXPECT_NE(fn, nullptr) << p.name;
    EXPECT_NE(fn, qgx_default_entry) << p.name;
  }
  EXPECT_EQ(n, 23);
}

// ---- Debug annotations ----

// Every annotation, given any object and a label, leaves the object as it was.
TEST_F(Annot, AnnotationsLeaveTheirObjectUntouched) {
  static const char label[] = "shadow pass";
  for (const char *name : annotations) {
    alignas(16) u8 obj[256], before[256];
    for (size_t i = 0; i < sizeof obj; ++i) obj[i] = (u8)(0xA5 ^ i);
    memcpy(before, obj, sizeof obj);
    api(name, {(u64)(uintptr_t)obj, (u64)(uintptr_t)label, 7, 0xFFFFFFFFu});
    EXPECT_EQ(memcmp(obj, before, sizeof obj), 0) << name;
  }
}

// While a command buffer records, no annotation appends anything: a group pushed between two
// draws leaves the two draw records adjacent.
TEST_F(Annot, AnnotationsAppendNoRecord) {
  static const char label[] = "hud";
  CmdBuf b;
  b.begin();
  b.draw(3);
  const std::vector<u8> before = b.stream();
  for (const char *name : annotations) {
    api(name, {b.addr(), (u64)(uintptr_t)label, 0x1234});
    EXPECT_EQ(b.stream(), before) << name;
  }
  b.draw(4);
  const u64 h = b.end();
  EXPECT_EQ(ops_of((const void *)h), (std::vector<u32>{OP_BEGIN, OP_DRAW, OP_DRAW, OP_END}));
}

// ---- Device questions and timestamps ----

TEST_F(Annot, NoExternalDebuggerIsAttached) {
  alignas(16) static u8 dev[12288];
  EXPECT_EQ(api("qgxDeviceIsExternalDebuggerAttached", {(u64)(uintptr_t)dev, ~0ull}), 0u);
}

TEST_F(Annot, ReportedTimestampsTurnTicksIntoNanoseconds) {
  struct Row {
    u64 ticks, ns;
  } rows[] = {
      {31250000, 1000000000},  // one second of the 31.25 MHz counter
      {0, 0},
      {1, 32},
      {0x0123456789ABCDEull, 0x0123456789ABCDEull * 32},
      {(1ull << 59) - 1, ~0ull - 31},  // the largest that converts without wrapping
  };
  for (const Row &r : rows) {
    qgx_timestamp_last.store(0xDEAD);
    QGXcounterData rep{0xFFFFFFFFFFFFFFFFull, r.ticks};
    EXPECT_EQ(api("qgxDeviceGetTimestampInNanoseconds", {0x1000, (u64)(uintptr_t)&rep}), r.ns) << r.ticks;
    EXPECT_EQ(qgx_timestamp_last.load(), r.ticks);
    EXPECT_EQ(rep.counter, 0xFFFFFFFFFFFFFFFFull);
    EXPECT_EQ(rep.timestamp, r.ticks);
  }
}

TEST_F(Annot, CurrentTimestampIsTheGuestCounterInNanoseconds) {
  const u64 before = rt_ticks();
  const u64 ns = api("qgxDeviceGetCurrentTimestampInNanoseconds", {0x1000});
  const u64 after = rt_ticks();
  EXPECT_EQ(ns % 32, 0u);
  EXPECT_GE(ns, before * 32);
  EXPECT_LE(ns, after * 32);
}

// ---- Pools and buffers ----

// One CPU-visible pool over storage of its own, one physical and one virtual pool in the GPU
// window, and one GPU-only pool whose storage is the runtime's own.
struct Pools {
  alignas(4096) u8 mem[0x20000] = {};
  alignas(4096) u8 pmem[K64] = {};
  OwnedPoolObj cpu, phys, virt, own;
  Pools() {
    EXPECT_TRUE(cpu.init((u64)(uintptr_t)mem, sizeof mem, CACHED));
    EXPECT_TRUE(phys.init((u64)(uintptr_t)pmem, sizeof pmem, PHYS | NO_CPU));
    EXPECT_TRUE(virt.init(0, 2 * K64, VIRT | NO_CPU));
    EXPECT_TRUE(own.init(0, 0x3000, NO_CPU));
  }
  u64 base() const { return (u64)(uintptr_t)mem; }
};

TEST_F(Annot, PoolSizeIsTheRecordsSize) {
  auto pools = std::make_unique<Pools>();
  Pools &P = *pools;
  struct Row {
    OwnedPoolObj *pool;
    u64 size;
  } rows[] = {{&P.cpu, 0x20000}, {&P.phys, K64}, {&P.virt, 2 * K64}, {&P.own, 0x3000}};
  for (const Row &r : rows) EXPECT_EQ(api("qgxMemoryPoolGetSize", {r.pool->a()}), r.size) << std::hex << r.size;
}

constexpr u64 NONE = ~0ull;  // no guest_read expected

TEST_F(Annot, PoolInvalidationReachesTheBackEndForTheCutRange) {
  auto pools = std::make_unique<Pools>();
  Pools &P = *pools;
  const u64 m = P.base();
  struct Row {
    const char *what;
    OwnedPoolObj *pool;
    u64 off, size;
    u64 at, n;  // the range the back end hears of; at NONE for nothing
  } rows[] = {
      {"inside", &P.cpu, 0x100, 0x80, m + 0x100, 0x80},
      {"the whole pool", &P.cpu, 0, 0x20000, m, 0x20000},
      {"cut at the end", &P.cpu, 0x1F000, 0x4000, m + 0x1F000, 0x1000},
      {"larger than the pool", &P.cpu, 0, 0x80000, m, 0x20000},
      {"a size that wraps", &P.cpu, 0x10, ~0ull, m + 0x10, 0x1FFF0},
      {"the last byte", &P.cpu, 0x1FFFF, 1, m + 0x1FFFF, 1},
      {"the runtime's own storage", &P.own, 0x1000, 0x10, P.own.rec.mem + 0x1000, 0x10},
      {"offset -1", &P.cpu, ~0ull, 0x10, NONE, 0},
      {"a negative offset", &P.cpu, 0x8000000000000000ull, 0x10, NONE, 0},
      {"offset at the end", &P.cpu, 0x20000, 0x10, NONE, 0},
      {"offset past the end", &P.cpu, 0x30000, 0x10, NONE, 0},
      {"size 0", &P.cpu, 0x100, 0, NONE, 0},
      {"a physical pool in the window", &P.phys, 0, 0x100, NONE, 0},
      {"a virtual pool", &P.virt, 0, 0x100000, NONE, 0},
  };
  for (const Row &r : rows) {
    reads.clear();
    api("qgxMemoryPoolInvalidateMappedRange", {r.pool->a(), r.off, r.size});
    if (r.at == NONE)
      EXPECT_TRUE(reads.empty()) << r.what;
    else
      EXPECT_EQ(reads, (std::vector<Range>{{r.at, r.n}})) << r.what;
  }
}

TEST_F(Annot, InvalidationOfAFinalizedPoolIsIgnored) {
  alignas(4096) static u8 mem[K64];
  OwnedPoolObj p;
  ASSERT_TRUE(p.init((u64)(uintptr_t)mem, sizeof mem, CACHED));
  qgx_pool_finalize(&p.rec);
  api("qgxMemoryPoolInvalidateMappedRange", {p.a(), 0, 0x100});
  EXPECT_TRUE(reads.empty());
}

// A buffer's invalidation is its pool's for the buffer's range: the game reads a buffer's GPU
// results after it just as it does a pool's.
TEST_F(Annot, BufferInvalidationReachesTheBackEndForItsRangeOfThePool) {
  auto pools = std::make_unique<Pools>();
  Pools &P = *pools;
  BufObj buf, tail, gbuf;
  ASSERT_TRUE(buf.init(&P.cpu.rec, 0x1000, 0x800));
  ASSERT_TRUE(tail.init(&P.cpu.rec, 0x1F800, 0x800));
  ASSERT_TRUE(gbuf.init(&P.phys.rec, 0x1000, 0x800));
  const u64 m = P.base();
  struct Row {
    const char *what;
    BufObj *b;
    u64 off, size;
    u64 at, n;
  } rows[] = {
      {"the whole buffer", &buf, 0, 0x800, m + 0x1000, 0x800},
      {"inside", &buf, 0x100, 0x40, m + 0x1100, 0x40},
      {"cut at the buffer's end, not the pool's", &buf, 0x700, 0x10000, m + 0x1700, 0x100},
      {"a size that wraps", &buf, 0x10, ~0ull, m + 0x1010, 0x7F0},
      {"the pool's last bytes", &tail, 0x7F0, 0x100, m + 0x1FFF0, 0x10},
      {"offset -1", &buf, ~0ull, 0x10, NONE, 0},
      {"offset at the end", &buf, 0x800, 0x10, NONE, 0},
      {"size 0", &buf, 0, 0, NONE, 0},
      {"a buffer in a GPU-window pool", &gbuf, 0, 0x800, NONE, 0},
  };
  for (const Row &r : rows) {
    reads.clear();
    api("qgxBufferInvalidateMappedRange", {r.b->a(), r.off, r.size});
    if (r.at == NONE)
      EXPECT_TRUE(reads.empty()) << r.what;
    else
      EXPECT_EQ(reads, (std::vector<Range>{{r.at, r.n}})) << r.what;
  }
}

TEST_F(Annot, InvalidationOfAFinalizedBufferIsIgnored) {
  auto pools = std::make_unique<Pools>();
  BufObj b;
  ASSERT_TRUE(b.init(&pools->cpu.rec, 0, 0x100));
  api("qgxBufferFinalize", {b.a()});
  api("qgxBufferInvalidateMappedRange", {b.a(), 0, 0x100});
  EXPECT_TRUE(reads.empty());
}

}  // namespace
