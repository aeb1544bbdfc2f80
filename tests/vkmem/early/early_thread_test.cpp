// The "vk shadow" thread: started by the mode, syncs listed pools and takes bases when woken,
// stands aside for a waiting sync, and is stopped by memory shutdown before any record goes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <ostream>

#include "core/memory/memory.h"
#include "core/memory/memory_int.h"
#include "gfx/qgx/api/qgx_obj.h"
#include "gfx/vk/device/vk_device.h"
#include "gfx/vk/device/vk_hooks.h"
#include "gfx/vk/mem/pool/vk_pool.h"
#include "gfx/vk/mem/shadow/early_int.h"
#include "tests/support/child.h"
#include "tests/vkmem/lazy/lazy_rig.h"

namespace {

using namespace lzt;

// The value goes into KZV_SHADOW_EARLY, text is the wording the log line must carry, and thread
// says whether early_init leaves a thread running. The ab row expects a thread although its text
// limits the syncs to some blocks.
struct ModeCase {
  const char *name, *value, *text;
  bool thread;
};

void PrintTo(const ModeCase &c, std::ostream *os) { *os << c.value; }

class EarlyMode : public ::testing::TestWithParam<ModeCase> {};

TEST_P(EarlyMode, ThreadExistsOnlyWhenTheModeAllowsIt) {
  const ModeCase c = GetParam();
  std::string out = guest(
      [c](u64) {
        EXPECT_EQ(early_running(), 0) << "nothing starts it before the first sync";
        plat_mutex_lock(&shadow_lock);
        early_init();
        plat_mutex_unlock(&shadow_lock);
        EXPECT_EQ(early_running(), c.thread ? 1 : 0);
        early_stop();
        EXPECT_EQ(early_running(), 0);
        // A later start (a new device) makes a new thread.
        plat_mutex_lock(&shadow_lock);
        early_init();
        plat_mutex_unlock(&shadow_lock);
        EXPECT_EQ(early_running(), c.thread ? 1 : 0);
        early_stop();
      },
      {std::string("KZV_SHADOW_EARLY=") + c.value});
  // Each of the two early_init calls logs the mode, so a single line would mean the restart went
  // unannounced.
  EXPECT_EQ(count(out, std::string("mem: early shadow syncs ") + c.text + " (KZV_SHADOW_EARLY)"), 2) << out;
}

INSTANTIATE_TEST_SUITE_P(Early, EarlyMode,
                         ::testing::Values(ModeCase{"off", "0", "off", false}, ModeCase{"on", "1", "on", true},
                                           ModeCase{"ab", "ab", "in the B blocks", true}),
                         [](const auto &info) { return std::string(info.param.name); });

// Lists r for the thread as a recording would, for part value fence, and wakes it.
void list_pool(PoolRec *r, u64 fence) EXCLUDES(touch_lock) {
  plat_mutex_lock(&touch_lock);
  // A full list doubles: 8, then 16, then 32. The first call finds both counts at 0 and a null
  // array, for which realloc acts as malloc.
  if (nstouch == cstouch) {
    cstouch = cstouch ? 2 * cstouch : 8;
    stouch = static_cast<PoolRec **>(realloc(stouch, sizeof(PoolRec *) * (size_t)cstouch));
  }
  stouch[nstouch++] = r;
  r->stouched = 1;
  r->sfence = fence;
  // The list entry and the flag change under touch_lock before the broadcast, so a waiter that
  // checks them under that lock cannot miss the wake-up.
  want_new.store(1);
  plat_cond_broadcast(&touch_cv);
  plat_mutex_unlock(&touch_lock);
}

int listed(void) EXCLUDES(touch_lock) {
  plat_mutex_lock(&touch_lock);
  int n = nstouch;
  plat_mutex_unlock(&touch_lock);
  return n;
}

// Takes an index because adding a write may move spend, and reads under shadow_lock because the
// thread sets btried while the test polls.
bool tried(int i) EXCLUDES(shadow_lock) {
  plat_mutex_lock(&shadow_lock);
  bool t = spend[i].btried;
  plat_mutex_unlock(&shadow_lock);
  return t;
}

TEST(EarlyThread, StandsAsideForAWaitingSyncThenSyncsAndTakesBases) {
  guest(
      [](u64 heap) {
        fill(heap, kMiB, 17);
        PoolRec *r = shadow_rec(heap, kMiB);
        plat_mutex_lock(&shadow_lock);
        early_init();
        int i = pend(heap, heap + 64 * kKiB, s_part.load(), r, 1);
        plat_mutex_unlock(&shadow_lock);
        // A sync announces itself: the thread only stands aside while it waits.
        sync_wants.fetch_add(1);
        list_pool(r, 7);
        while (early_yields.load() < 3) plat_yield();
        // Three yields show that the thread was woken and gave way, so the untouched list and
        // entry are not just the result of a late start.
        EXPECT_EQ(listed(), 1);
        EXPECT_FALSE(tried(i));
        sync_wants.fetch_sub(1);
        // Lowering sync_wants wakes nobody by itself; without this broadcast the thread could
        // sleep on with the pool still listed.
        plat_mutex_lock(&touch_lock);
        plat_cond_broadcast(&touch_cv);
        plat_mutex_unlock(&touch_lock);
        while (!tried(i)) plat_yield();
        early_stop();
        // The results are checked after early_stop, when the thread can no longer change them.
        EXPECT_EQ(listed(), 0);
        plat_mutex_lock(&shadow_lock);
        EXPECT_EQ(shs.early, 1u);
        EXPECT_EQ(sync_fence, 7u) << "the pool is synced for the part that listed it";
        EXPECT_NE(spend[i].mbase, nullptr);
        EXPECT_EQ(n_early_base, 1);
        EXPECT_EQ(shs.early_bases, 1u);
        plat_mutex_unlock(&shadow_lock);
      },
      {"KZV_SHADOW_EARLY=1"});
}

std::atomic<int> inside, release_round, rounds;

// Runs on the early thread through early_round_test and pins it inside a round: inside tells the
// test it has arrived, release_round lets it go, and rounds counts the entries.
void hold_round(void) {
  rounds.fetch_add(1);
  inside.store(1);
  while (!release_round.load()) plat_yield();
}

// Memory shutdown destroys the pool records; the thread may be in the middle of syncing one.
TEST(EarlyThread, MemoryShutdownWaitsForTheThreadBeforeRecordsGo) {
  ChildResult res = run_in_child([] {
    mem_reserve_layout(0x7000000000ull, 0x7001000000ull);
    u64 heap = 0;
    EXPECT_EQ(mem_set_heap_size(16ull << 20, &heap), 0u);
    mem_commit_range(heap, 16ull << 20);
    vk_hooks_reset();
    setenv("KZV_SHADOW_EARLY", "1", 1);
    if (!heap || vk_init() != 1) {
      ADD_FAILURE() << "no guest heap or no device";
      _exit(1);
    }
    fill(heap, kMiB, 19);
    PoolRec *r = shadow_rec(heap, kMiB);  // destroyed by the shutdown
    static pool_t key;
    r->key = &key;
    // The record is entered in the index by hand, under the index's lock, so that the shutdown has
    // an entry to remove; the count checked below goes from 1 to 0.
    plat_mutex_lock(&vk_pool_lock);
    pidx_ent ent{};
    ent.lo = ent.base = ent.gpu = heap;
    ent.hi = heap + kMiB;
    ent.buf = r;
    ent.key = &key;
    pidx_insert(&vk_pool_index, ent);
    plat_mutex_unlock(&vk_pool_lock);

    // Set before early_init so that the first round already stops in the hook.
    early_round_test.store(hold_round);
    plat_mutex_lock(&shadow_lock);
    early_init();
    pend(heap, heap + 64 * kKiB, s_part.load(), r, 1);
    plat_mutex_unlock(&shadow_lock);
    list_pool(r, 3);
    while (!inside.load()) plat_yield();

    std::atomic<int> done{0};
    // The shutdown blocks until the round ends, and the test's own thread is the one that ends it,
    // so the call needs another thread.
    PlatThread *t = plat_thread_new(
        [](void *arg) {
          vk_mem_shutdown();
          static_cast<std::atomic<int> *>(arg)->store(1);
        },
        &done, "test shutdown");
    // The shutdown asks the thread to stop, then waits for it: the records are still there.
    while (early_running() && !done.load()) plat_yield();
    EXPECT_EQ(done.load(), 0) << "the shutdown went on while the thread was inside a round";
    // Getting this lock also shows that the waiting shutdown does not hold vk_pool_lock
    // exclusively; if it did, the test would hang here.
    plat_mutex_lock_shared(&vk_pool_lock);
    EXPECT_EQ(vk_pool_index.n, 1) << "records destroyed under a running round";
    plat_mutex_unlock_shared(&vk_pool_lock);
    release_round.store(1);
    plat_thread_join(t);
    EXPECT_EQ(done.load(), 1);
    EXPECT_EQ(rounds.load(), 1);
    plat_mutex_lock_shared(&vk_pool_lock);
    EXPECT_EQ(vk_pool_index.n, 0);
    plat_mutex_unlock_shared(&vk_pool_lock);
    EXPECT_EQ(early_running(), 0);
    vk_shutdown();
    // _exit does not flush stdio, so buffered failure text would never reach the parent.
    fflush(stdout);
    fflush(stderr);
    _exit(::testing::Test::HasFailure() ? 1 : 0);
  });
  EXPECT_EQ(res.exit_code, 0) << res.output;
  EXPECT_EQ(res.output.find("Sanitizer"), std::string::npos) << res.output;
}

}  // namespace
