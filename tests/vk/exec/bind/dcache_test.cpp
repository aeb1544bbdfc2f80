// The draw cache of descriptor sets on the software driver with validation on: draws that differ
// only in uniform offsets share one set, a destroy report for a handle the cache holds empties it
// at the next request (and only then), the cache empties when three quarters full and its pools go
// once the GPU is past the command buffer that emptied it, a uniform offset past 32 bits binds
// its set without the cache, and destroy reports from another thread meet the recording thread
// under the cache's lock.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "tests/vk/exec/bind/cache_world.h"

namespace {

const BindMode &dyn_mode(int templates) { return kBindModes[templates ? 4 : 5]; }

class DrawCache : public CacheWorld {
 protected:
  void SetUp() override {
    settings({{"KZV_BIND_SKIP", "0"}});  // every draw is built: the cache alone decides
    CacheWorld::SetUp();
  }
  // A set layout of one dynamic uniform buffer, for requests made directly.
  VkDescriptorSetLayout one_layout() {
    VkDescriptorSetLayoutBinding b{0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC, 1, VK_SHADER_STAGE_ALL, nullptr};
    VkDescriptorSetLayoutCreateInfo ci{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
    ci.bindingCount = 1;
    ci.pBindings = &b;
    EXPECT_EQ(vkCreateDescriptorSetLayout(c->device, &ci, nullptr, &sl_), VK_SUCCESS);
    return sl_;
  }
  void TearDown() override {
    if (sl_) vkDestroyDescriptorSetLayout(c->device, sl_, nullptr);
    CacheWorld::TearDown();
  }
  static void no_write(DcWrite *, VkDescriptorSet) {}
  VkDescriptorSet get(u64 w0, u64 w1, u64 w2) {
    const VkDescSlot d = {.w = {w0, w1, w2}};
    return vk_dcache_get(sl_, &d, 1, fence_, no_write, nullptr);
  }
  VkDescriptorSetLayout sl_ = VK_NULL_HANDLE;
};

TEST_F(DrawCache, DrawsThatDifferOnlyInUniformOffsetsShareOneSet) {
  for (int templates : {1, 0}) {
    SCOPED_TRACE(templates ? "templates" : "write structures");
    configure(dyn_mode(templates));
    new_cb();
    const VkPipeInfo &info = pipeline();
    bind_ubo(0, 3, 0x100);
    bind_ubo(1, 3, 0x200);
    bind_ubo(1, 4, 0x300);
    const DcStats s0 = dc_test_stats();
    bind_resources(ex, &info);
    const DcStats s1 = dc_test_stats();
    EXPECT_EQ(s1.misses - s0.misses, 1u);
    const VkDescriptorSet set = rig_.db->ds_bound[0];
    ASSERT_NE(set, VK_NULL_HANDLE);
    // Support, the vertex block, the fragment blocks: offsets out of the descriptors.
    ASSERT_EQ(DCB.n[0], 4u);
    EXPECT_EQ(std::vector<u32>(DCB.dyn[0], DCB.dyn[0] + 4), (std::vector<u32>{0, 0x100, 0x200, 0x300}));
    for (int i : {0, 1, 3, 4}) EXPECT_EQ(dtl_bra->d[i].buffer.offset, 0u) << i;
    EXPECT_EQ(DCB.info, &info);

    // Another offset: the same set, bound again with the new offset.
    bind_ubo(1, 4, 0x400);
    bind_resources(ex, &info);
    const DcStats s2 = dc_test_stats();
    EXPECT_EQ(s2.hits - s1.hits, 1u);
    EXPECT_EQ(s2.misses, s1.misses);
    EXPECT_EQ(rig_.db->ds_bound[0], set);
    EXPECT_EQ(DCB.dyn[0][3], 0x400u);

    // The same draw again: nothing is bound.
    const u64 skipped = BS.push_skip;
    bind_resources(ex, &info);
    EXPECT_EQ(BS.push_skip - skipped, 1u);

    // A new command buffer finds the set and binds it.
    new_cb();
    bind_resources(ex, &info);
    EXPECT_EQ(dc_test_stats().hits - s2.hits, 2u);
    EXPECT_EQ(rig_.db->ds_bound[0], set);
    EXPECT_EQ(vk_validation_errors_total(), errors_);
  }
}

struct NoteCase {
  const char *name;
  int held;  // the handle is one the cached sets name
};

TEST_F(DrawCache, ADestroyReportEmptiesTheCacheOnlyForAHandleItHolds) {
  for (const NoteCase &nc : {NoteCase{"its buffer", 1}, NoteCase{"another handle", 0}}) {
    SCOPED_TRACE(nc.name);
    configure(dyn_mode(1));
    new_cb();
    const VkPipeInfo &info = pipeline();
    bind_resources(ex, &info);
    const u64 gen = vk_destroy_gen.load(), epoch = vk_dcache_epoch();
    vk_destroy_note(nc.held ? (u64)rig_.buf : 0x7e57000ull);
    EXPECT_EQ(vk_destroy_gen.load() - gen, (u64)nc.held);
    EXPECT_EQ(vk_dcache_epoch(), epoch) << "entries stay until the next request";
    new_cb();
    const DcStats s0 = dc_test_stats();
    bind_resources(ex, &info);
    const DcStats s1 = dc_test_stats();
    EXPECT_EQ(s1.flushes - s0.flushes, (u64)nc.held);
    EXPECT_EQ(s1.misses - s0.misses, (u64)nc.held);
    EXPECT_EQ(s1.hits - s0.hits, (u64)!nc.held);
    EXPECT_EQ(vk_dcache_epoch() - epoch, (u64)nc.held);
  }
}

TEST_F(DrawCache, EmptiesPast49151EntriesAndDestroysItsPoolsAtTheFence) {
  one_layout();
  get(0, 0, 1);  // the first request may empty what earlier devices left
  const DcStats s0 = dc_test_stats();
  VkDescriptorSet last = VK_NULL_HANDLE;
  for (u64 i = 2; i <= 49151; i++) last = get(0, 0, i);
  EXPECT_EQ(get(0, 0, 49151), last) << "a request seen before is found";
  get(0, 0, 49152);
  const DcStats s1 = dc_test_stats();
  EXPECT_EQ(s1.misses - s0.misses, 49151u);
  EXPECT_EQ(s1.flushes, s0.flushes);
  EXPECT_EQ(s1.used, 49152u);
  // 4096 sets a pool, where the driver keeps to the pool's limit (the software one does not).
  EXPECT_GE(s1.npools, 1);
  EXPECT_LE(s1.npools, 12);
  // The next request, even one seen before, empties the cache first.
  get(0, 0, 1);
  const DcStats s2 = dc_test_stats();
  EXPECT_EQ(s2.flushes - s1.flushes, 1u);
  EXPECT_EQ(s2.used, 1u);
  EXPECT_EQ(s2.npools, 1);
  EXPECT_EQ(s2.retired, s0.retired) << "the command buffer's fence is not reached yet";
  reach(fence_);
  EXPECT_EQ(dc_test_stats().retired - s0.retired, (u64)s1.npools);
}

TEST_F(DrawCache, AUniformOffsetPast32BitsBindsItsSetWithoutTheCache) {
  for (int templates : {1, 0}) {
    SCOPED_TRACE(templates ? "templates" : "write structures");
    configure(dyn_mode(templates));
    // No buffer of the software driver reaches past 4 GiB: the set is kept where the binding
    // wrote it rather than handed to the device, and the bound address names the rig's buffer.
    cache_world_big = rig_.buf;
    capture_writes(true);
    new_cb();
    const VkPipeInfo &info = pipeline();
    bind_ubo(1, 4, 1ull << 32);
    const DcStats s0 = dc_test_stats();
    bind_resources(ex, &info);
    const DcStats s1 = dc_test_stats();
    EXPECT_EQ(s1.misses + s1.hits, s0.misses + s0.hits) << "the cache was not asked";
    EXPECT_EQ(rig_.db->ds_bound[0], VK_NULL_HANDLE) << "no later bind is left out on its account";
    EXPECT_EQ(DCB.info, nullptr);
    for (int i = 0; i < 4; i++) EXPECT_EQ(dtl_bra->dyn[i], 0u) << i;
    ASSERT_EQ(cache_world_writes.size(), 1u) << "the set is written for the draw alone";
    const CacheWorldWrite &w = cache_world_writes[0];
    EXPECT_EQ(w.s, 0u);
    ASSERT_GE(w.buffers.size(), 5u);
    EXPECT_EQ(w.buffers[4].offset, 1ull << 32) << "the offset stays in its descriptor";
    EXPECT_EQ(w.buffers[4].buffer, rig_.buf);

    // Back under 32 bits: through the cache again, written by the device.
    capture_writes(false);
    cache_world_big = VK_NULL_HANDLE;
    bind_ubo(1, 4, 0x100);
    bind_resources(ex, &info);
    EXPECT_EQ(dc_test_stats().misses - s1.misses, 1u);
    EXPECT_NE(rig_.db->ds_bound[0], VK_NULL_HANDLE);
    EXPECT_EQ(vk_validation_errors_total(), errors_);
  }
}

// Destroy reports come from upload, completion and present threads while a recording thread
// takes sets: both sides meet only under the cache's lock.
TEST_F(DrawCache, DestroyReportsFromAnotherThreadWhileSetsAreTaken) {
  one_layout();
  const u64 gen = vk_destroy_gen.load();
  const DcStats s0 = dc_test_stats();
  get(0x1000, 1, 0);  // a handle the reporting thread names first
  std::atomic<int> stop{0};
  std::thread reporter([&] {
    for (u64 k = 0; !stop.load(); k++) vk_destroy_note(0x1000 + (k % 64));
  });
  for (u64 i = 0; i < 4000; i++) get(0x1000 + (i % 64), i + 2, 0);
  stop.store(1);
  reporter.join();
  get(0x1000, 1, 0);
  const DcStats s1 = dc_test_stats();
  EXPECT_GE(vk_destroy_gen.load() - gen, 1u);
  EXPECT_GE(s1.flushes - s0.flushes, 1u);
  EXPECT_EQ(get(0x1000, 1, 0), get(0x1000, 1, 0)) << "with no report between them the second finds the first";
}

}  // namespace
