// When guest memory refuses to trap a base's pages, lazy bases are off for the rest of the run.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ostream>

#include "core/memory/mem_trap_int.h"
#include "gfx/vk/mem/shadow/lazy_int.h"
#include "tests/vkmem/lazy/lazy_rig.h"

namespace {

using namespace lzt;

constexpr const char *kLine = "mem: lazy bases since the last line:";

struct OffCase {
  const char *name;
  bool traps_unavailable;  // else the first base lies outside guest memory
};

void PrintTo(const OffCase &c, std::ostream *os) { *os << c.name; }

class LazyOff : public ::testing::TestWithParam<OffCase> {};

TEST_P(LazyOff, RefusedTrapTurnsLazyBasesOffForGood) {
  const OffCase c = GetParam();
  std::string out = guest([c](u64 heap) {
    if (c.traps_unavailable) T.ok.store(0);
    fill(heap, kMiB, 7);
    PoolRec *good = shadow_rec(heap, kMiB);
    PoolRec *first = good;
    if (!c.traps_unavailable) {
      need_traps();
      // A shadowed range of host memory: guest memory cannot trap it.
      u8 *host = static_cast<u8 *>(aligned_alloc(kPage, kMiB));
      memset(host, 1, kMiB);
      first = shadow_rec((u64)(uintptr_t)host, kMiB);
    }
    ASSERT_EQ(lazy_base_on(), 1);
    lazy_log();
    EXPECT_EQ(lazy_take(first, first->lo, first->lo + 512 * kKiB), nullptr);
    EXPECT_EQ(lazy_base_on(), 0);
    EXPECT_EQ(lazy_registered(), 0);
    EXPECT_EQ(mem_base_pages(), 0);
    // A later merge write that could have had a lazy base gets a plain copy.
    plat_mutex_lock(&shadow_lock);
    int i = pend(heap, heap + 512 * kKiB, s_part.load(), good, 1);
    take_base(i);
    EXPECT_EQ(spend[i].lazy, nullptr);
    EXPECT_TRUE(spend[i].mbase && memcmp(spend[i].mbase, good->smap, 512 * kKiB) == 0);
    plat_mutex_unlock(&shadow_lock);
    lazy_log();
  });
  if (out.find(kNoTraps) != std::string::npos) GTEST_SKIP() << kNoTraps;
  EXPECT_EQ(count(out, kLine), 1) << "the line is written only while lazy bases are on\n" << out;
}

INSTANTIATE_TEST_SUITE_P(Refusal, LazyOff,
                         ::testing::Values(OffCase{"traps_unavailable", true}, OffCase{"outside_guest_memory", false}),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
