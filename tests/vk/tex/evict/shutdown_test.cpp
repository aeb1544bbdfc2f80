// The memory shutdown ends every texture: entries live and released, their images, the samplers,
// and the registry's maps, which a device made again starts from empty.
#include <vk_mem_alloc.h>

#include "gfx/qgx/api/qgx_obj.h"
#include "gfx/vk/mem/upload/vk_upload.h"
#include "gfx/vk/tex/evict/vk_tex_evict.h"
#include "gfx/vk/tex/slots/vk_tex_slots.h"
#include "tests/vk/tex/evict/evict_world.h"

namespace {

constexpr u64 kBase = 0x10000000;

using TexShutdown = EvictWorld;

u32 allocations(VkCtx *c) {
  VmaBudget b[VK_MAX_MEMORY_HEAPS] = {};
  vmaGetHeapBudgets(c->vma, b);
  u32 n = 0;
  for (u32 i = 0; i < c->mem_props.memoryHeapCount; i++) n += b[i].statistics.allocationCount;
  return n;
}

TEST_F(TexShutdown, EveryTextureAndSamplerGoes) {
  start();
  settle();
  const u32 before = allocations(c);
  Tex *live = entry(rgba(64, 64, kBase, 0));
  Tex *same_addr = entry(rgba(32, 32, kBase, 0));
  Tex *released = entry(rgba(64, 64, kBase + 0x10000, 1));
  ASSERT_TRUE(live && same_addr && released);
  let_go(released);
  samp_par p{};
  p.lod_max = 1;
  vk_sampler_register(7, &p);
  ASSERT_NE(vk_sampler_by_id(7), (VkSampler)VK_NULL_HANDLE);
  tex_t slot_tex = rgba(16, 16, kBase + 0x20000, 0);
  vk_texture_register(3, &slot_tex, nullptr);
  ASSERT_NE(vk_texture_by_id(3, nullptr, nullptr), nullptr);
  ASSERT_NE(vk_texture_slot_token(3), 0u);
  const VkImage images[4] = {live->pub.image, same_addr->pub.image, released->pub.image,
                             vk_texture_by_id(3, nullptr, nullptr)->image};
  EXPECT_EQ(allocations(c), before + 4);

  vk_texture_shutdown();
  settle();
  tex_lock_enter();
  EXPECT_EQ(tex_reg.by_key.n, 0u);
  EXPECT_EQ(tex_reg.by_addr.n, 0u);
  EXPECT_EQ(rel_head, nullptr);
  EXPECT_EQ(rel_tail, nullptr);
  EXPECT_EQ(nreleased, 0);
  EXPECT_EQ(released_bytes, 0u);
  tex_lock_leave();
  for (VkImage img : images) EXPECT_TRUE(destroyed(img));
  EXPECT_EQ(allocations(c), before);
  EXPECT_EQ(vk_sampler_by_id(7), (VkSampler)VK_NULL_HANDLE);
  // The texture slots went too: nothing is registered, no token is handed out.
  EXPECT_EQ(vk_texture_slot_token(3), 0u);
  EXPECT_EQ(vk_texture_slot_format(3, nullptr), 0);
  EXPECT_EQ(vk_texture_by_id(3, nullptr, nullptr), nullptr);

  // The registry works again afterwards.
  Tex *again = entry(rgba(64, 64, kBase, 0));
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(entry(rgba(64, 64, kBase, 0)), again);
}

}  // namespace
