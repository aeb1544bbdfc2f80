// Resolves on many threads while pools come and go and virtual pages move, with every cached
// answer checked against the index.
#include <atomic>
#include <cstdlib>
#include <random>
#include <thread>
#include <vector>

#include "platform/plat_thread.h"
#include "tests/vk/mem/pool/pool_world.h"

namespace {

constexpr u64 kBase = 0x650000000000ull;
constexpr u64 kPage = 64 * KiB;
constexpr int kStable = 16, kChurn = 4, kThreads = 8, kResolves = 20000;

class Stress : public PoolWorld {
 protected:
  void TearDown() override {
    unsetenv("KZV_RESOLVE_CHECK");
    vk_pool_test_reread();
    PoolWorld::TearDown();
  }
};

TEST_F(Stress, ResolvesAgainstInitFiniAndMapVirtual) {
  setenv("KZV_RESOLVE_CHECK", "1", 1);
  vk_pool_test_reread();

  pool_t *stable[kStable];
  VkBuffer stable_buf[kStable];
  PoolRec *stable_rec[kStable];
  for (int i = 0; i < kStable; i++) {
    stable[i] = init(kBase + i * MiB, 512 * KiB);
    give_buffer(stable[i], stable_buf[i] = new_buffer());
    stable_rec[i] = rec(stable[i]);
  }
  // Pools that come and go lie over host memory of their own, so that a backing (when this build
  // has one) can import it at their first resolve.
  pool_t *churn[kChurn];
  void *host[kChurn];
  for (int j = 0; j < kChurn; j++) {
    host[j] = aligned_alloc(kPage, 256 * KiB);
    ASSERT_NE(host[j], nullptr);
    churn[j] = pool((u64)(uintptr_t)host[j], 256 * KiB);
  }
  pool_t *phys = init_phys(kBase + 64 * MiB, 1 * MiB);
  const VkBuffer chunk = give_chunk(phys, 0);
  pool_t *virt = init_virt(kBase + 80 * MiB, 1 * MiB);

  std::atomic<int> stop{0};
  std::atomic<long> wrong{0}, stable_ok{0}, churn_ok{0}, virt_ok{0}, rounds{0};
  std::thread mutator([&] {
    for (int round = 0; !stop.load(); round++) {
      const int j = round % kChurn;
      if (round % 3 == 2)
        vk_pool_fini(churn[j]);
      else
        vk_pool_init(churn[j]);  // a first initialisation, or again over the old record
      const u64 first = (u64)(round % 12) * kPage;
      const qgx_mapping_t m = req(round % 2 ? nullptr : phys, first, first, 4 * kPage);
      vk_pool_map_virtual(virt, 1, &m);
      rounds++;
      plat_yield();
    }
  });

  std::vector<std::thread> resolvers;
  for (int t = 0; t < kThreads; t++) {
    resolvers.emplace_back([&, t] {
      std::mt19937_64 rng(1234 + t);
      for (int n = 0; n < kResolves; n++) {
        const u64 pick = rng() % 8;
        VkMemSpan s;
        if (pick < 5) {  // a stable pool, mostly from the cache
          const int i = (int)(rng() % kStable);
          const u64 a = stable[i]->mem + (rng() % 16) * 4096, size = 1 + rng() % 4096;
          const int ok = vk_mem_resolve(a, size, &s);
          if (ok && s.buffer == stable_buf[i] && s.offset == a - stable[i]->mem && s.pool == stable_rec[i] &&
              s.avail == stable[i]->mem + stable[i]->size - a)
            stable_ok++;
          else
            wrong++;
        } else if (pick < 7) {  // a pool that comes and goes
          const int j = (int)(rng() % kChurn);
          const u64 a = churn[j]->mem + (rng() % 32) * 4096;
          if (!vk_mem_resolve(a, 64, &s)) continue;
          if (s.buffer && s.pool && s.cls == VK_MCLS_HOST_CACHED && s.offset == a - churn[j]->mem &&
              s.avail == churn[j]->mem + churn[j]->size - a)
            churn_ok++;
          else
            wrong++;
        } else {  // a virtual page that is mapped and unmapped
          const u64 a = virt->mem + (rng() % 16) * kPage + 8;
          if (!vk_mem_resolve(a, 8, &s)) continue;
          if (s.buffer == chunk && s.offset == a - virt->mem && s.avail >= 8)
            virt_ok++;
          else
            wrong++;
        }
      }
    });
  }
  for (std::thread &t : resolvers) t.join();
  stop.store(1);
  mutator.join();
  for (int j = 0; j < kChurn; j++) vk_pool_fini(churn[j]);
  vk_mem_shutdown();  // nothing may still name the host memory
  for (void *h : host) free(h);

  EXPECT_EQ(wrong.load(), 0);
  EXPECT_GT(stable_ok.load(), kThreads * kResolves / 2);
  EXPECT_GT(rounds.load(), 0);
}

}  // namespace
