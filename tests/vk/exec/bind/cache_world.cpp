#include "tests/vk/exec/bind/cache_world.h"

#include "gfx/vk/pipe/layout/vk_layout.h"

VkBuffer cache_world_big;
u64 cache_world_shift;
std::vector<CacheWorldWrite> cache_world_writes;

namespace {

VkBuffer g_buf;

// Uniform buffers at their bound address within the rig's buffer (slots 3 to 20), the support
// buffer at its start, storage buffers past the uniform area.
VkDescriptorBufferInfo state_ubo(VkExec *ex, int st, int slot, int) {
  if (slot >= 3 && slot <= 20) {
    const u64 a = ex->ubo[st][slot - 3].addr;
    return {a >> 32 ? cache_world_big : g_buf, a, 256};
  }
  return {g_buf, 0, 256};
}
VkDescriptorBufferInfo state_support(VkExec *) { return {g_buf, 0, 256}; }
VkDescriptorBufferInfo state_ssbo(VkExec *ex, int st, const GfxShaderRes *, int) {
  return {g_buf, 32768 + cache_world_shift + (ex->ssbo[st][0].addr & 0x3F00), 1024};
}

void keep_write(const VkPipeInfo *info, u32 s, VkDescriptorSet set, const VkDescSlot *d, u32 i0, u32 i1) {
  CacheWorldWrite w{set, s, i0, i1, {}};
  u32 at = 0;
  for (u32 i = i0; i < i1; i++) {
    const u32 cnt = info->bindings[i].count ? info->bindings[i].count : 1;
    for (u32 j = 0; j < cnt; j++) w.buffers.push_back(d[at + j].buffer);
    at += cnt;
  }
  cache_world_writes.push_back(w);
}

}  // namespace


void CacheWorld::capture_writes(bool on) {
  cache_world_writes.clear();
  const BindSeams s{state_ubo, state_support, state_ssbo, bind_rig_alloc, on ? keep_write : nullptr};
  bind_test_seams(&s);
}

void CacheWorld::SetUp() {
  DescWorld::SetUp();
  ASSERT_EQ(rig_.open(ex), "");
  g_buf = rig_.buf;
  // The rig's set allocation stays; only the buffers follow the state.
  capture_writes(false);
  fence_ = vk_sync_reserve();
  ex->fence = fence_;
  errors_ = vk_validation_errors_total();
}

void CacheWorld::TearDown() {
  if (c) {
    rig_.end_cb();
    reach(fence_);
    vk_sync_shutdown();  // the timeline started for the fence goes before the device
    EXPECT_EQ(vk_validation_errors_total(), errors_);
  }
  dc_test_force(-1);
  rig_.close();
  DescWorld::TearDown();
}

void CacheWorld::configure(const BindMode &m) {
  // Sets of layouts about to go must not be found under a new layout's handle.
  rig_.end_cb();
  vk_dcache_shutdown();
  bind_skip_shutdown();  // range lists are kept by pipeline record, and info_ is used again
  bind_rig_configure(m);
  dc_test_force(m.draw_cache);
  reread();
}

void CacheWorld::reread(void) {
  bind_test_reread();
  if (dtl_rs) *dtl_rs = DrawRS{-1};
}

const VkPipeInfo &CacheWorld::pipeline(void) {
  B_ = Bindings{};
  EXPECT_EQ(add_stage(&B_, &sh_.vs.s, 0), 1);
  EXPECT_EQ(add_stage(&B_, &sh_.fs.s, binding_span(&sh_.vs.s) - 1), 1);
  Layout *L = layout_get(&B_);
  EXPECT_NE(L, nullptr);
  info_ = bind_rig_info(L, B_, VK_PIPELINE_BIND_POINT_GRAPHICS);
  return info_;
}

void CacheWorld::bind_ubo(int st, int slot, u64 off) {
  ex->ubo[st][slot - 3] = p_bind_buf{st, slot, off, 256};
  bind_gen++;
}

void CacheWorld::reach(u64 fence) {
  u64 v = 0;
  do v = vk_sync_submit(nullptr, 0);
  while (v < fence);
  ASSERT_TRUE(vk_sync_fence_wait(fence, ~0ull));
  std::atomic<int> ran{0};
  vk_completion_add(fence, [](void *a) { static_cast<std::atomic<int> *>(a)->store(1); }, &ran);
  for (int i = 0; i < 10000 && !ran.load(); i++) plat_sleep_ms(1);
  ASSERT_EQ(ran.load(), 1);
}
