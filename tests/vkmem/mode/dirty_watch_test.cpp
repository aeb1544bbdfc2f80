// The dirty census over guest pages the write watch follows, on each write-watch back end: pages
// written between two submissions are eager bytes, pages written since a pool bound in the
// previous submission was last counted are lazy bytes, overlapping pools count their pages once.
// Each case runs in a child that picks its back end before it reserves guest memory.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/memory/memory.h"
#include "core/memory/memory_int.h"
#include "gfx/vk/mem/pool/vk_pool.h"
#include "gfx/qgx/api/qgx_obj.h"
#include "gfx/vk/mem/mode/vk_mode.h"
#include "gfx/vk/mem/mode/vk_mode_int.h"
#include "gfx/vk/mem/pool/vk_pool_int.h"
#include "platform/plat_vm.h"
#include "tests/support/child.h"
#include "tests/vkmem/backing/guest_gpu.h"

namespace {

constexpr u64 kPage = 4096, MiB = 1ull << 20, kHeap = 16 * MiB;

class DirtyWatch : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    if (const char *why = plat_mem_watch_unavailable(GetParam())) GTEST_SKIP() << why;
  }
  // Runs body in a child on the back end with kHeap bytes of committed heap at *heap.
  static void child(int backend, const std::function<void(u64 heap)> &body) {
    ChildResult r = run_in_child([&] {
      if (plat_mem_watch_force(backend) != 1) {
        ADD_FAILURE() << "back end " << backend << " cannot be chosen";
      } else {
        mem_reserve_layout(0x7000000000ull, 0x7001000000ull);
        EXPECT_EQ(mem_set_heap_size(kHeap, nullptr), 0u);
        const u64 heap = mem_layout()->heap.base;
        mem_commit_range(heap, kHeap);
        body(heap);
      }
      fflush(stdout);
      fflush(stderr);
      _exit(::testing::Test::HasFailure() ? 1 : 0);
    });
    EXPECT_EQ(r.exit_code, 0) << r.output;
  }
};

void touch(u64 a, u64 n) {
  for (u64 p = a; p < a + n; p += kPage) *reinterpret_cast<volatile u8 *>(p + 9) = 1;
}

u64 sum(const u64 (&v)[3]) { return v[0] + v[1] + v[2]; }

// Records indexed by hand over the heap (address order), removed at the end of the child.
struct Pools {
  std::vector<pool_t> keys;
  std::vector<PoolRec> recs;
  explicit Pools(std::vector<std::pair<u64, u64>> ranges) : keys(ranges.size()), recs(ranges.size()) {
    plat_mutex_lock(&vk_pool_lock);
    for (size_t i = 0; i < ranges.size(); i++) {
      PoolRec &r = recs[i];
      r.key = &keys[i];
      r.kind = POOL_IMPORT;
      r.flags = QGX_MEMORY_POOL_FLAGS_CPU_CACHED;
      r.lo = ranges[i].first;
      r.size = ranges[i].second;
      pidx_ent e{};
      e.lo = e.base = e.gpu = r.lo;
      e.hi = r.lo + r.size;
      e.buf = &r;
      e.key = &keys[i];
      pidx_insert(&vk_pool_index, e);
    }
    plat_mutex_unlock(&vk_pool_lock);
  }
  ~Pools() {
    plat_mutex_lock(&vk_pool_lock);
    for (pool_t &k : keys) pidx_remove(&vk_pool_index, &k);
    plat_mutex_unlock(&vk_pool_lock);
  }
};

TEST_P(DirtyWatch, EagerLazyAndOverlapFollowTheWrites) {
  child(GetParam(), [](u64 heap) {
    dirty_reset();
    dirty_census_force(1);
    // a and b overlap by 512 KiB; c lies 3 MiB further on (a query of its own).
    Pools p({{heap, MiB}, {heap + MiB / 2, MiB}, {heap + 4 * MiB, MiB}});
    PoolRec &a = p.recs[0], &b = p.recs[1], &c = p.recs[2];
    vk_mem_dirty_submit();
    for (PoolRec &r : p.recs) vk_mem_bound_note(&r);
    vk_mem_dirty_submit();  // first bound: first bytes only
    DirtyFigures f;
    dirty_figures(&f);
    EXPECT_EQ(sum(f.first), 3 * MiB);
    EXPECT_EQ(sum(f.eager), 0u);
    vk_mem_bound_note(&a);                    // a is bound in this submission, b and c are not
    touch(heap, 16 * kPage);                  // a only
    touch(heap + MiB / 2, 8 * kPage);         // a and b: counted once
    touch(heap + 4 * MiB + 64 * kPage, kPage);  // c
    dirty_frame(1);  // a new frame: the figures below are this submission's
    vk_mem_dirty_submit();
    dirty_figures(&f);
    EXPECT_EQ(sum(f.eager), 25 * kPage);
    EXPECT_EQ(sum(f.lazy), 24 * kPage);  // a's pages, since a was last counted
    EXPECT_EQ(f.live_untracked, 0u);
    EXPECT_EQ(a.untracked + b.untracked + c.untracked, 0);
    EXPECT_EQ(f.queries, 2u);
    // Nothing written since: nothing eager; a was bound in the previous submission and is up to date.
    dirty_frame(1);  // a new frame: the figures below are this submission's
    vk_mem_dirty_submit();
    dirty_figures(&f);
    EXPECT_EQ(sum(f.eager) + sum(f.lazy), 0u);
    dirty_census_force(-1);
  });
}

// The same through the pool code's own records on the device: pools over the guest heap and one
// over host memory the write watch does not follow.
TEST_P(DirtyWatch, RealPoolsCountFirstEagerAndUntrackedBytes) {
  bool skipped = false;
  std::string out = bkt::guest_gpu(GetParam(), [](VkCtx *, u64 heap) {
    dirty_reset();
    dirty_census_force(1);
    void *host = aligned_alloc(1 << 16, MiB);
    ASSERT_NE(host, nullptr);
    memset(host, 0, MiB);
    const u32 flags = QGX_MEMORY_POOL_FLAGS_CPU_CACHED | 0x20;  // and GPU_CACHED
    pool_t pools[3] = {};
    const u64 at[3] = {heap, heap + MiB / 2, (u64)host};
    PoolRec *rec[3] = {};
    for (int i = 0; i < 3; i++) {
      pools[i].magic = QGX_POOL_MAGIC;
      pools[i].flags = flags;
      pools[i].mem = at[i];
      pools[i].size = MiB;
      ASSERT_EQ(vk_pool_init(&pools[i]), 1);
      plat_mutex_lock_shared(&vk_pool_lock);
      rec[i] = pool_find_own(&pools[i]);
      plat_mutex_unlock_shared(&vk_pool_lock);
      ASSERT_NE(rec[i], nullptr);
    }
    vk_mem_dirty_submit();
    for (PoolRec *r : rec) vk_mem_bound_note(r);
    vk_mem_dirty_submit();
    DirtyFigures f;
    dirty_figures(&f);
    EXPECT_EQ(f.first[0], 3 * MiB);  // all three CPU-cached
    vk_mem_bound_note(rec[0]);
    touch(heap + 64 * kPage, 4 * kPage);
    touch(heap + MiB / 2, 2 * kPage);
    memset(host, 1, MiB);
    dirty_frame(1);
    vk_mem_dirty_submit();
    dirty_figures(&f);
    EXPECT_EQ(f.eager[0], 6 * kPage);
    EXPECT_EQ(f.lazy[0], 6 * kPage);
    EXPECT_EQ(f.live_untracked, MiB);
    EXPECT_EQ(rec[2]->untracked, 1);
    EXPECT_EQ(rec[0]->untracked + rec[1]->untracked, 0);
    EXPECT_EQ(f.queries, 3u);  // the heap run, the host run and the host pool alone
    for (pool_t &p : pools) vk_pool_fini(&p);
    free(host);
    dirty_census_force(-1);
  }, &skipped);
  if (skipped) GTEST_SKIP() << out;
}

INSTANTIATE_TEST_SUITE_P(Backends, DirtyWatch, ::testing::Values(PLAT_WATCH_TRAP, PLAT_WATCH_KERNEL),
                         [](const testing::TestParamInfo<int> &i) {
                           return std::string(i.param == PLAT_WATCH_TRAP ? "Trap" : "Kernel");
                         });

}  // namespace
