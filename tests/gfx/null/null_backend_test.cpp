#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "cpu/exports.h"
#include "gfx/qgx/api/qgx_pool.h"
#include "gfx/qgx/host/gfx.h"
#include "gfx/qgx/host/gfx_int.h"
#include "tests/gfx/ops/ops_stream.h"
#include "tests/support/child.h"
#include "tests/support/fatal_case.h"

namespace {

const GfxBackend &be = gfx_null_backend;
constexpr u64 kWin = QGX_GPU_WINDOW_LO + 0x100;  // a GPU-window address
constexpr u64 kNowhere = 0x1000;                 // in no pool

// A stream: BEGIN, the records the caller adds, END on handle().
struct Stream : OpsStream {
  Stream() { rec(OP_BEGIN, 0); }
  u64 handle() {
    rec(OP_END, 0);
    return (u64)(uintptr_t)b.data();
  }
  void signal(u32 *val, u32 mode, u32 value) { *(p_signal_event *)rec(OP_SIGNAL_EVENT, sizeof(p_signal_event)) = {val, mode, value}; }
  void report(u64 addr) { *(p_report_counter *)rec(OP_REPORT_COUNTER, sizeof(p_report_counter)) = {1, addr}; }
  void copy(u64 src, u64 dst, u64 size) { *(p_copy_b2b *)rec(OP_COPY_B2B, sizeof(p_copy_b2b)) = {src, dst, size}; }
  void fill(u64 addr, u64 size, u32 value) { *(p_clear_buf *)rec(OP_CLEAR_BUF, sizeof(p_clear_buf)) = {addr, size, value, 0}; }
  void update(u64 dst, std::vector<u8> data) {
    auto *p = (p_update_ub *)rec(OP_UPDATE_UB, sizeof(p_update_ub) + data.size());
    p->dst = dst;
    p->size = data.size();
    memcpy(p->data, data.data(), data.size());
  }
};

// A 256-byte pool registered in the index, filled with 0xEE.
struct NullReplay : ::testing::Test {
  alignas(16) u8 mem[256];
  pool_t pool = {};
  u64 at(size_t off) { return (u64)(uintptr_t)(mem + off); }
  void SetUp() override {
    memset(mem, 0xEE, sizeof mem);
    pool.mem = at(0);
    pool.size = sizeof mem;
    qgx_pool_index_add(&pool);
  }
  void TearDown() override { qgx_pool_index_remove(&pool); }
  u64 submit(Stream &s) {
    u64 h = s.handle();
    return be.submit(&h, 1);
  }
};

// Each row records into a stream against the pool and applies the expected effect to a model of
// the pool's bytes; the replay must leave exactly the model.
struct ReplayRow {
  const char *name;
  void (*record)(Stream &s, NullReplay &t);
  void (*expect)(u8 *model);
};

void put32(u8 *p, u32 v) { memcpy(p, &v, 4); }

const ReplayRow kRows[] = {
    {"copy", [](Stream &s, NullReplay &t) { s.copy(t.at(0), t.at(100), 5); },
     [](u8 *m) { memcpy(m + 100, "\xEE\xEE\xEE\xEE\xEE", 5); }},
    {"copy_overlapping", [](Stream &s, NullReplay &t) { s.update(t.at(0), {1, 2, 3, 4}); s.copy(t.at(0), t.at(2), 4); },
     [](u8 *m) { memcpy(m, "\x01\x02\x01\x02\x03\x04", 6); }},
    {"copy_from_window_writes_nothing", [](Stream &s, NullReplay &t) { s.copy(kWin, t.at(0), 16); }, [](u8 *) {}},
    {"copy_to_window_writes_nothing", [](Stream &s, NullReplay &t) { s.copy(t.at(0), kWin, 16); }, [](u8 *) {}},
    {"update", [](Stream &s, NullReplay &t) { s.update(t.at(8), {9, 8, 7}); }, [](u8 *m) { memcpy(m + 8, "\x09\x08\x07", 3); }},
    {"update_in_window_skipped", [](Stream &s, NullReplay &) { s.update(kWin, {1, 2}); }, [](u8 *) {}},
    {"fill_7_bytes_fills_one_word", [](Stream &s, NullReplay &t) { s.fill(t.at(16), 7, 0x11223344); },
     [](u8 *m) { put32(m + 16, 0x11223344); }},
    {"fill_3_bytes_fills_nothing", [](Stream &s, NullReplay &t) { s.fill(t.at(16), 3, 0x11223344); }, [](u8 *) {}},
    {"fill_12_bytes", [](Stream &s, NullReplay &t) { s.fill(t.at(32), 12, 5); },
     [](u8 *m) { for (int i = 0; i < 3; i++) put32(m + 32 + 4 * i, 5); }},
    {"fill_in_window_skipped", [](Stream &s, NullReplay &) { s.fill(kWin, 64, 0); }, [](u8 *) {}},
    {"report_in_window_skipped", [](Stream &s, NullReplay &) { s.report(kWin); }, [](u8 *) {}},
    {"signal_write", [](Stream &s, NullReplay &t) { s.signal((u32 *)(t.mem + 64), 0, 7); }, [](u8 *m) { put32(m + 64, 7); }},
    {"signal_add", [](Stream &s, NullReplay &t) { s.signal((u32 *)(t.mem + 64), 1, 3); s.signal((u32 *)(t.mem + 64), 1, 2); },
     [](u8 *m) { put32(m + 64, 0xEEEEEEEEu + 5); }},
    {"other_ops_do_nothing", [](Stream &s, NullReplay &) { s.rec(OP_DRAW, sizeof(p_draw)); s.rec(OP_BARRIER, sizeof(p_barrier)); },
     [](u8 *) {}},
};

TEST_F(NullReplay, Table) {
  for (const ReplayRow &r : kRows) {
    SCOPED_TRACE(r.name);
    memset(mem, 0xEE, sizeof mem);
    u8 model[sizeof mem];
    memcpy(model, mem, sizeof mem);
    Stream s;
    r.record(s, *this);
    submit(s);
    r.expect(model);
    EXPECT_EQ(memcmp(mem, model, sizeof mem), 0);
  }
}

TEST_F(NullReplay, ReportWritesZeroAndTheSystemCounter) {
  Stream s;
  s.report(at(16));
  u64 before = rt_ticks();
  submit(s);
  u64 after = rt_ticks();
  u64 r[2];
  memcpy(r, mem + 16, 16);
  EXPECT_EQ(r[0], 0u);
  EXPECT_GE(r[1], before);
  EXPECT_LE(r[1], after);
  EXPECT_EQ(mem[15], 0xEE);
  EXPECT_EQ(mem[32], 0xEE);
}

TEST_F(NullReplay, FencesGrowAndWaitsNeverBlock) {
  Stream s;
  u64 h = s.handle();
  u64 f1 = be.submit(&h, 1), f2 = be.submit(nullptr, 0);
  EXPECT_EQ(f2, f1 + 1);
  EXPECT_EQ(be.fence_done(), f2);
  EXPECT_EQ(be.fence_queued(), f2);
  EXPECT_NE(be.fence_wait(f2, 0), 0);
  EXPECT_EQ(be.fence_wait(f2 + 1, 0), 0);
  EXPECT_EQ(be.fence_wait_issued, nullptr);
}

TEST_F(NullReplay, HeldSubmitGetsNullSlotAndFillReplays) {
  void *slot = &slot;
  u64 f = be.submit_held(&slot);
  EXPECT_EQ(slot, nullptr);
  EXPECT_EQ(be.fence_done(), f);
  Stream s;
  s.fill(at(0), 4, 0x01020304);
  u64 h = s.handle();
  be.held_fill(slot, &h, 0);
  EXPECT_EQ(mem[0], 0xEE);
  be.held_fill(slot, &h, 1);
  u32 w;
  memcpy(&w, mem, 4);
  EXPECT_EQ(w, 0x01020304u);
  EXPECT_EQ(be.fence_done(), f);
}

// The first fences of a process are 1 and 2 (in a child, so that the reset stays there).
TEST(NullBackend, FirstFencesOfAProcess) {
  ChildResult r = run_in_child([] {
    gfx_null_fence_reset();
    u64 f1 = gfx_null_backend.submit(nullptr, 0), f2 = gfx_null_backend.submit(nullptr, 0);
    if (f1 != 1 || f2 != 2 || !gfx_null_backend.fence_wait(2, 0) || gfx_null_backend.fence_wait(3, 0)) exit(3);
  });
  EXPECT_EQ(r.exit_code, 0) << r.output;
}

TEST(NullBackend, ReadTexelsZeroesTheRegionsRows) {
  struct Row {
    i32 height, depth;
    i64 row, image;
    size_t zero[2][2];  // byte ranges that must be zero; everything else stays
  } rows[] = {
      {0, 0, 16, 0, {{0, 16}, {0, 0}}},     // one row of row-stride bytes
      {3, 2, 8, 32, {{0, 24}, {32, 56}}},   // two slices of three rows
      {1, 1, 12, 100, {{0, 12}, {0, 0}}},
  };
  for (const Row &r : rows) {
    u8 buf[64];
    memset(buf, 0xFF, sizeof buf);
    QGXcopyRegion reg = {0, 0, 0, 4, r.height, r.depth};
    gfx_null_backend.read_texels(nullptr, nullptr, &reg, buf, r.row, r.image);
    for (size_t i = 0; i < sizeof buf; i++) {
      bool zero = (i >= r.zero[0][0] && i < r.zero[0][1]) || (i >= r.zero[1][0] && i < r.zero[1][1]);
      EXPECT_EQ(buf[i], zero ? 0 : 0xFF) << "height " << r.height << " depth " << r.depth << " byte " << i;
    }
  }
}

// A row of a block-compressed texture is a row of blocks: 8 texel rows of 4x4 blocks are 2 rows.
TEST(NullBackend, ReadTexelsOfBlocksZeroesTheBlockRows) {
  tex_t t = {};
  t.d.format = QGX_FORMAT_RGBA_DXT5_SRGB;
  u8 buf[512];  // room for what zeroing texel rows would reach
  memset(buf, 0xFF, sizeof buf);
  QGXcopyRegion reg = {0, 0, 0, 8, 8, 2};
  gfx_null_backend.read_texels(&t, nullptr, &reg, buf, 32, 96);
  for (size_t i = 0; i < sizeof buf; i++) {
    const bool zero = i < 64 || (i >= 96 && i < 160);
    EXPECT_EQ(buf[i], zero ? 0 : 0xFF) << "byte " << i;
  }
}

TEST(NullBackend, PresentCountsFrames) {
  u64 before = gfx_stats().frames;
  int crop[4] = {0, 0, 1, 1};
  gfx_null_backend.present(nullptr, crop, 0);
  EXPECT_EQ(gfx_stats().frames, before + 1);
}

// ---- Guest memory outside every pool ends the process ----

alignas(16) u8 store[64];
const u64 kPoolEnd = (u64)(uintptr_t)(store + sizeof store);

void run_one(void (*record)(Stream &s)) {
  static pool_t pool;
  pool.mem = (u64)(uintptr_t)store;
  pool.size = sizeof store;
  qgx_pool_index_add(&pool);
  Stream s;
  record(s);
  u64 h = s.handle();
  gfx_null_backend.submit(&h, 1);
}

const FatalCase kFatal[] = {
    {"report", [] { run_one([](Stream &s) { s.report(kNowhere); }); },
     "gfx: null back end: counter report at 0x1000 (16 bytes) is in no memory pool"},
    {"copy_source", [] { run_one([](Stream &s) { s.copy(kNowhere, kWin, 8); }); },
     "gfx: null back end: buffer copy source at 0x1000 (8 bytes) is in no memory pool"},
    {"copy_target", [] { run_one([](Stream &s) { s.copy(kWin, kNowhere, 0); }); },
     "gfx: null back end: buffer copy target at 0x1000 (1 bytes) is in no memory pool"},
    {"update", [] { run_one([](Stream &s) { s.update(kNowhere, {1, 2, 3}); }); },
     "gfx: null back end: uniform update at 0x1000 (3 bytes) is in no memory pool"},
    {"fill", [] { run_one([](Stream &s) { s.fill(kNowhere, 0, 0); }); },
     "gfx: null back end: buffer fill at 0x1000 (1 bytes) is in no memory pool"},
    {"fill_wrapping", [] { run_one([](Stream &s) { s.fill(~0ull - 3, 8, 0); }); },
     "gfx: null back end: buffer fill at 0xfffffffffffffffc (8 bytes) is in no memory pool"},
    {"signal", [] { run_one([](Stream &s) { s.signal((u32 *)kNowhere, 0, 1); }); },
     "gfx: null back end: event signal at 0x1000 (4 bytes) is in no memory pool"},
    {"signal_past_the_pool", [] { run_one([](Stream &s) { s.signal((u32 *)(kPoolEnd - 2), 1, 1); }); },
     "(4 bytes) is in no memory pool"},
};

class NullReplayFatal : public FatalCases {};
TEST_P(NullReplayFatal, EndsTheProcess) { expect_fatal(GetParam()); }
INSTANTIATE_TEST_SUITE_P(OutsidePools, NullReplayFatal, ::testing::ValuesIn(kFatal), fatal_case_name);

}  // namespace
