// A pool finalised on another thread while its first bind decides its mirror. Only pools over
// imported guest memory drain the replay before they are finalised; a shadowed pool does not, so
// the two may meet. Whichever way they do, no mirror list names the record afterwards: it is
// destroyed once the GPU has passed the submissions that may use it, and a list that still named
// it would have the next prologue read a freed record.
#include <unistd.h>

#include <atomic>
#include <ostream>
#include <thread>

#include "gfx/vk/mem/mode/vk_mode.h"
#include "gfx/vk/mem/pool/vk_pool.h"
#include "gfx/vk/sync/vk_sync.h"
#include "platform/plat_vm.h"
#include "tests/vkmem/mirror/mirror_rig.h"

namespace {

constexpr u64 MiB = 1ull << 20;
constexpr u64 kPool = 64 * 1024;

int indexed(const pool_t *p) {
  plat_mutex_lock_shared(&vk_pool_lock);
  const int in = pool_find_own(p) != nullptr;
  plat_mutex_unlock_shared(&vk_pool_lock);
  return in;
}

namespace fin {
TPool *pool;
int at;  // the point of the decision at which the pool is finalised
std::thread finaliser;

void finalise_here(PoolRec *, int where) {
  if (where != at) return;
  finaliser = std::thread([] { vk_pool_fini(&pool->p); });
  // Only until the record has left the index: the rest of finalising may wait for use_lock, which
  // the decision holds.
  for (int i = 0; i < 10000 && indexed(&pool->p); ++i) usleep(1000);
}
}  // namespace fin

struct FinCase {
  const char *name;
  int at;
  int published;  // the record got its mirror buffer (and retires it with itself)
};
const FinCase kFin[] = {{"MirrorMade", MD_MADE, 0}, {"PoolListed", MD_LISTED, 1}};
void PrintTo(const FinCase &k, std::ostream *os) { *os << k.name; }

class MirrorFinalisedWhileDecided : public ::testing::TestWithParam<std::tuple<int, FinCase>> {
 protected:
  void SetUp() override {
    if (const char *why = mirror_watch_missing(std::get<0>(GetParam())))
      GTEST_SKIP() << "the write watch is unavailable: " << why;
  }
};

}  // namespace

TEST_P(MirrorFinalisedWhileDecided, NoListNamesTheRecord) {
  const FinCase k = std::get<1>(GetParam());
  mirror_child(std::get<0>(GetParam()), 8 * MiB, [&] {
    shadow_on = 1;
    TPool t;
    tpool_init(&t, heap_base(), kPool);
    PoolRec *r = t.rec();
    ASSERT_NE(r->smap, nullptr) << "the pool is not shadowed";
    ASSERT_EQ(vk_pool_needs_drain(&t.p), 0);
    // A submission whose timeline value is not reached yet, and a callback waiting for it: the
    // callbacks queued after it (the finalised record's destruction among them) wait too, so the
    // record stays readable until the test completes the submission.
    const u64 open = mirror_submit_open([](VkCommandBuffer) {});
    vk_completion_add(open, [](void *) {}, nullptr);
    vk_mem_mirror_begin();
    fin::pool = &t;
    fin::at = k.at;
    mirror_decide_test.store(fin::finalise_here);
    const VkMemSpan sp = mirror_bind(&t);
    mirror_decide_test.store(nullptr);
    ASSERT_TRUE(fin::finaliser.joinable()) << "the decision did not reach the point";
    fin::finaliser.join();
    ASSERT_EQ(indexed(&t.p), 0);

    plat_mutex_lock_shared(&vk_pool_lock);
    const int listed = nm;
    int naming = 0;
    for (int i = 0; i < nm; ++i) naming += mlist[i] == r;
    plat_mutex_unlock_shared(&vk_pool_lock);
    EXPECT_EQ(naming, 0) << "the mirror list names the finalised record";
    EXPECT_EQ(listed, 0);
    EXPECT_EQ(m_live_n.load(), 0);
    EXPECT_EQ(m_live_bytes.load(), 0);
    MRange left[4];
    EXPECT_EQ(mirror_pend_peek(left, 4), 0) << "a copy into the finalised pool's mirror still waits";
    EXPECT_NE(r->mstate, MS_ON);
    EXPECT_EQ(r->mbuf != VK_NULL_HANDLE, k.published);
    EXPECT_EQ(sp.buffer, r->buf) << "the bind was pointed at the mirror of a finalised pool";
    EXPECT_EQ(retiring_count(), 1);

    // The submission being recorded ends with nothing to copy; the GPU passes both and the record
    // goes.
    mirror_record_part([](VkCommandBuffer) {}, open + 1);
    mirror_prologue_part();
    mirror_send_part();
    mirror_complete(open);
    mirror_complete(open + 1);
    EXPECT_EQ(retiring_count(), 0);
  });
}

INSTANTIATE_TEST_SUITE_P(Both, MirrorFinalisedWhileDecided,
                         ::testing::Combine(::testing::Values(PLAT_WATCH_TRAP, PLAT_WATCH_KERNEL),
                                            ::testing::ValuesIn(kFin)),
                         [](const auto &i) {
                           return std::string(watch_name(std::get<0>(i.param))) + "_" + std::get<1>(i.param).name;
                         });
