// The end of a record: finalised, initialised again, waiting for the GPU, late resolves, shutdown.
#include <atomic>
#include <thread>

#include "gfx/vk/device/vk_device.h"
#include "gfx/vk/sync/vk_sync.h"
#include "gfx/vk/sync/vk_sync_int.h"
#include "platform/plat_clock.h"
#include "tests/vk/mem/pool/pool_world.h"

namespace {

constexpr u64 kBase = 0x640000000000ull;
constexpr u64 kPage = 64 * KiB;

class Retire : public PoolWorld {};

// The completion thread sees the GPU stuck below every value until gpu_free is set.
std::atomic<int> gpu_free;
u64 held_gpu(u64 want, u64) {
  if (gpu_free.load()) {
    u64 v = 0;
    vkGetSemaphoreCounterValue(vk_ctx()->device, vk_ctx()->timeline, &v);
    return v;
  }
  plat_sleep_ms(1);
  return want - 1;
}
std::atomic<int> callback_ran;
void note_ran(void *) { callback_ran.store(1); }


// Initialising a pool again retires its old record as finalising would: the textures over it
// and its chunks are told, virtual pages that named it are unmapped (they would reach its stale
// chunks), and only the new record is left.
TEST_F(Retire, InitialisingAgainRetiresTheOldRecord) {
  pool_t *phys = init_phys(kBase, 1 * MiB);
  give_chunk(phys, 0);
  const VmaAllocation old_alloc = chunk_alloc(phys, 0);
  PoolRec *old_rec = rec(phys);
  pool_t *virt = init_virt(kBase + 64 * MiB, 1 * MiB);
  const qgx_mapping_t m = req(phys, 0, 0, kPage);
  ASSERT_EQ(vk_pool_map_virtual(virt, 1, &m), 1);
  VkMemSpan s;
  ASSERT_EQ(vk_mem_resolve(kBase + 64 * MiB, 16, &s), 1);

  ASSERT_EQ(vk_pool_init(phys), 1);
  EXPECT_NE(rec(phys), old_rec);
  const std::vector<TexCall> gone = range_gone();
  ASSERT_EQ(gone.size(), 2u);
  EXPECT_EQ(gone[0], (TexCall{kBase, 1 * MiB, nullptr}));
  EXPECT_EQ(gone[1], (TexCall{0, 0, old_alloc}));
  EXPECT_EQ(vk_mem_resolve(kBase + 64 * MiB, 16, &s), 0) << "the page still reaches the old chunk";
  VkMemStats st;
  vk_mem_stats(&st);
  EXPECT_EQ(st.physical_pools, 1u);
  EXPECT_EQ(st.virtual_pools, 1u);

  // MapVirtual reaches the new record.
  const VkBuffer fresh = give_chunk(phys, 0);
  ASSERT_EQ(vk_pool_map_virtual(virt, 1, &m), 1);
  ASSERT_EQ(vk_mem_resolve(kBase + 64 * MiB, 16, &s), 1);
  EXPECT_EQ(s.buffer, fresh);
}

// A used record of a CPU-visible pool initialised again waits for the GPU like a finalised one;
// the new record answers at once.
TEST_F(Retire, UsedRecordWaitsForTheGpuThenGoes) {
  gpu_free.store(0);
  vk_sync_test_gpu_wait(held_gpu, nullptr);
  vk_sync_submit(nullptr, 0);
  pool_t *p = init(kBase, 1 * MiB);
  give_buffer(p, new_buffer());
  VkMemSpan s;
  ASSERT_EQ(vk_mem_resolve(kBase, 16, &s), 1);
  ASSERT_EQ(retiring_count(), 0);
  ASSERT_EQ(vk_pool_init(p), 1);
  EXPECT_EQ(retiring_count(), 1);
  const VkBuffer fresh = new_buffer();
  give_buffer(p, fresh);
  ASSERT_EQ(vk_mem_resolve(kBase, 16, &s), 1);
  EXPECT_EQ(s.buffer, fresh);
  // A record never used goes at once.
  pool_t *q = init(kBase + 8 * MiB, 64 * KiB);
  vk_pool_fini(q);
  EXPECT_EQ(retiring_count(), 1);
  // Once the GPU has passed the last issued value the completion thread destroys it.
  gpu_free.store(1);
  EXPECT_TRUE(eventually([&] { return retiring_count() == 0; }));
  vk_sync_test_gpu_wait(nullptr, nullptr);
}

// A resolve into a pool finalised a moment ago is logged, at most 8 times; one that falls into
// no pool at all is not.
TEST_F(Retire, LateResolveLoggedAtMostEightTimes) {
  pool_t *p = init(kBase, 1 * MiB);
  vk_pool_fini(p);
  VkMemSpan s;
  const std::string log = logged([&] {
    for (int i = 0; i < 12; i++) EXPECT_EQ(vk_mem_resolve(kBase + 4096 * i, 16, &s), 0);
    EXPECT_EQ(vk_mem_resolve(kBase + 2 * MiB, 16, &s), 0);
  });
  EXPECT_EQ(count(log, "resolved in a pool finalized with the replay still queued: nothing bound"), 8) << log;
  EXPECT_EQ(count(log, "vk: 0x640000000000+0x10 resolved in a pool finalized"), 1) << log;
  EXPECT_EQ(count(log, "0x640000200000"), 0) << log;
}

// Shutdown waits until the completion callbacks of every issued value have run (the GPU being
// idle is not enough: the completion thread may not have seen it yet).
TEST_F(Retire, ShutdownWaitsForTheCompletionCallbacks) {
  gpu_free.store(0);
  callback_ran.store(0);
  vk_sync_test_gpu_wait(held_gpu, nullptr);
  const u64 v = vk_sync_submit(nullptr, 0);
  vk_completion_add(v, note_ran, nullptr);
  pool_t *p = init(kBase, 1 * MiB);
  give_buffer(p, new_buffer());
  VkMemSpan s;
  ASSERT_EQ(vk_mem_resolve(kBase, 16, &s), 1);
  vk_pool_fini(p);
  EXPECT_EQ(retiring_count(), 1);

  std::atomic<int> returned{0}, ran_at_return{0};
  std::thread t([&] {
    vk_mem_shutdown();
    ran_at_return.store(callback_ran.load());
    returned.store(1);
  });
  plat_sleep_ms(50);
  EXPECT_EQ(returned.load(), 0) << "shutdown did not wait for the completion thread";
  gpu_free.store(1);
  t.join();
  vk_sync_test_gpu_wait(nullptr, nullptr);
  EXPECT_EQ(ran_at_return.load(), 1);
  EXPECT_EQ(retiring_count(), 0);
  EXPECT_EQ(vk_mem_resolve(kBase + 64, 16, &s), 0);
}

}  // namespace
