#include <gtest/gtest.h>
#include <sys/mman.h>

#include <atomic>
#include <thread>
#include <vector>

#include "gfx/qgx/api/qgx_pool.h"
#include "gfx/qgx/api/qgx_pool_index.h"

namespace {

// Distinct keys for index entries.
int keys[200];

pidx_ent ent(u64 lo, u64 hi, const void *key) {
  pidx_ent e = {};
  e.lo = e.base = e.gpu = lo;
  e.hi = hi;
  e.key = key;
  return e;
}

const void *find_key(const pidx *ix, u64 addr, u64 len) {
  const pidx_ent *e = pidx_find(ix, addr, len);
  return e ? e->key : nullptr;
}

struct Index : ::testing::Test {
  pidx ix = {};
  void TearDown() override { pidx_free(&ix); }
  void add(u64 lo, u64 hi, int k) { ASSERT_EQ(pidx_insert(&ix, ent(lo, hi, &keys[k])), 1); }
};

TEST_F(Index, LookupsOverNestedAndOverlappingRanges) {
  add(0x1000, 0x9000, 0);  // outer
  add(0x2000, 0x3000, 1);  // nested in 0
  add(0x8000, 0xA000, 2);  // overlaps the end of 0
  add(0xC000, 0xD000, 3);  // alone, after a gap
  struct Row {
    u64 addr, len;
    int key;  // -1: none
  } rows[] = {
      {0x2000, 0x1000, 1},   // the nested pool wins over the outer one
      {0x2800, 0x10, 1},
      {0x1F00, 0x200, 0},    // crosses the nested pool's start: only the outer holds it
      {0x2F00, 0x200, 0},    // crosses its end
      {0x3000, 0x10, 0},     // just behind the nested pool
      {0x8800, 0x10, 2},     // in both 0 and 2: the larger lo wins
      {0x8800, 0x1000, 2},   // past 0's end
      {0x7000, 0x2000, 0},   // reaches 0's end exactly
      {0x7000, 0x2001, -1},  // one byte beyond: 2 starts too late, 0 ends too early
      {0x9000, 0x1000, 2},
      {0xA000, 1, -1},       // the gap
      {0xCFFF, 1, 3},
      {0xD000, 1, -1},
      {0x0FFF, 1, -1},       // before every pool
  };
  for (const Row &r : rows)
    EXPECT_EQ(find_key(&ix, r.addr, r.len), r.key < 0 ? nullptr : &keys[r.key])
        << std::hex << r.addr << "+" << r.len;
}

TEST_F(Index, WrappingRangeIsNotFound) {
  add(0, ~0ull, 0);
  EXPECT_EQ(find_key(&ix, 0x1000, 0x10), &keys[0]);
  EXPECT_EQ(find_key(&ix, ~0ull - 0xF, 0x20), nullptr);
  EXPECT_EQ(find_key(&ix, 0x1000, ~0ull), nullptr);
}

TEST_F(Index, EqualStartsKeepInsertionOrderAndLaterWins) {
  add(0x1000, 0x3000, 0);
  add(0x1000, 0x2000, 1);
  ASSERT_EQ(ix.n, 2);
  EXPECT_EQ(ix.e[0].key, &keys[0]);
  EXPECT_EQ(ix.e[1].key, &keys[1]);
  EXPECT_EQ(find_key(&ix, 0x1000, 0x800), &keys[1]);
  EXPECT_EQ(find_key(&ix, 0x1000, 0x1800), &keys[0]);
}

TEST_F(Index, RemovalRecomputesRunningMaxima) {
  add(0x1000, 0x100000, 0);  // the long pool that reaches far
  add(0x2000, 0x3000, 1);
  add(0x4000, 0x5000, 2);
  EXPECT_EQ(find_key(&ix, 0x6000, 0x10), &keys[0]);
  EXPECT_EQ(pidx_remove(&ix, &keys[0]), 1);
  EXPECT_EQ(pidx_remove(&ix, &keys[0]), 0);
  EXPECT_EQ(find_key(&ix, 0x6000, 0x10), nullptr);
  EXPECT_EQ(find_key(&ix, 0x4000, 0x10), &keys[2]);
  ASSERT_EQ(ix.n, 2);
  EXPECT_EQ(ix.maxhi[0], 0x3000u);
  EXPECT_EQ(ix.maxhi[1], 0x5000u);
}

TEST_F(Index, GrowsPast64Entries) {
  // Inserted from the top down, so every insertion moves the earlier entries.
  for (int i = 199; i >= 0; i--) add(0x10000 * (u64)i, 0x10000 * (u64)i + 0x8000, i);
  EXPECT_EQ(ix.n, 200);
  EXPECT_GE(ix.cap, 200);
  for (int i = 0; i < 200; i++) {
    EXPECT_EQ(find_key(&ix, 0x10000 * (u64)i + 0x10, 0x100), &keys[i]) << i;
    EXPECT_EQ(find_key(&ix, 0x10000 * (u64)i + 0x8000, 1), nullptr) << i;
  }
}

// ---- The front end's index of pools ----

TEST(PoolIndex, AddReplaceRemove) {
  static u8 store[0x200];
  pool_t a = {}, b = {};
  a.mem = (u64)(uintptr_t)store;
  a.size = sizeof store;
  b.mem = a.mem + 0x100;
  b.size = 0x40;
  qgx_pool_index_add(&a);
  qgx_pool_index_add(&b);
  EXPECT_EQ(qgx_pool_find(a.mem + 0x110, 8), &b);
  EXPECT_EQ(qgx_pool_find(a.mem + 0x10, 8), &a);
  // Adding a pool again replaces its entry: the old range is gone.
  b.mem = a.mem + 0x180;
  qgx_pool_index_add(&b);
  EXPECT_EQ(qgx_pool_find(a.mem + 0x110, 8), &a);
  EXPECT_EQ(qgx_pool_find(a.mem + 0x180, 0x40), &b);
  qgx_pool_index_remove(&b);
  EXPECT_EQ(qgx_pool_find(a.mem + 0x180, 0x40), &a);
  qgx_pool_index_remove(&a);
  qgx_pool_index_remove(&a);
  EXPECT_EQ(qgx_pool_find(a.mem, 1), nullptr);
}

TEST(PoolIndex, GpuWindowBounds) {
  EXPECT_FALSE(qgx_gpu_only(QGX_GPU_WINDOW_LO - 1));
  EXPECT_TRUE(qgx_gpu_only(QGX_GPU_WINDOW_LO));
  EXPECT_TRUE(qgx_gpu_only(QGX_GPU_WINDOW_HI - 1));
  EXPECT_FALSE(qgx_gpu_only(QGX_GPU_WINDOW_HI));
}

// Finds run on other threads while pools come and go; each finder looks up a pool that stays.
TEST(PoolIndex, ConcurrentFindsWhileAdding) {
  static u8 store[0x10000];
  static pool_t fixed, moving[100];
  fixed.mem = (u64)(uintptr_t)store;
  fixed.size = 0x100;
  qgx_pool_index_add(&fixed);
  std::atomic<int> stop{0}, wrong{0};
  std::vector<std::thread> finders;
  for (int t = 0; t < 3; t++)
    finders.emplace_back([&] {
      while (!stop.load())
        if (qgx_pool_find(fixed.mem + 0x10, 0x10) != &fixed) wrong++;
    });
  for (int round = 0; round < 20; round++) {
    for (int i = 0; i < 100; i++) {
      moving[i].mem = fixed.mem + 0x1000 + 0x100 * (u64)i;
      moving[i].size = 0x80;
      qgx_pool_index_add(&moving[i]);
    }
    for (int i = 0; i < 100; i++) qgx_pool_index_remove(&moving[i]);
  }
  stop = 1;
  for (std::thread &t : finders) t.join();
  EXPECT_EQ(wrong.load(), 0);
  qgx_pool_index_remove(&fixed);
}

}  // namespace

// ---- Where the host may touch memory for the game ----

// Pages read-write, read-only and no access; a pool over the first half of another no-access page
// stands for storage the game gave, which the host takes as it is.
TEST(HostReach, PoolsAndCommittedMemoryByAccess) {
  u8 *m = (u8 *)mmap(nullptr, 4 * 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(m, MAP_FAILED);
  ASSERT_EQ(mprotect(m + 4096, 4096, PROT_READ), 0);
  ASSERT_EQ(mprotect(m + 2 * 4096, 2 * 4096, PROT_NONE), 0);
  const u64 rw = (u64)(uintptr_t)m, ro = rw + 4096, none = rw + 2 * 4096, pooled = rw + 3 * 4096;
  pool_t pool = {};
  pool.mem = pooled;
  pool.size = 2048;
  qgx_pool_index_add(&pool);
  struct Row {
    const char *what;
    u64 addr, len;
    int read, write;
  } rows[] = {
      {"read-write page", rw, 4096, 1, 1},
      {"read-only page", ro, 4096, 1, 0},
      {"read-write into read-only", rw + 4000, 200, 1, 0},
      {"no-access page", none, 16, 0, 0},
      {"read-only into no access", none - 8, 16, 0, 0},
      {"pool storage", pooled, 2048, 1, 1},
      {"across the pool's end", pooled + 1024, 2048, 0, 0},
      {"nothing mapped", 0x1000, 8, 0, 0},
      {"GPU window", QGX_GPU_WINDOW_LO, 16, 0, 0},
      {"ending in the GPU window", QGX_GPU_WINDOW_LO - 8, 16, 0, 0},
      {"wrapping around", ~0ull - 7, 16, 0, 0},
      {"empty range anywhere", 0x1000, 0, 1, 1},
  };
  for (const Row &r : rows) {
    EXPECT_EQ(qgx_host_may_read(r.addr, r.len), r.read) << r.what;
    EXPECT_EQ(qgx_host_may_write(r.addr, r.len), r.write) << r.what;
  }
  qgx_pool_index_remove(&pool);
  munmap(m, 4 * 4096);
}
