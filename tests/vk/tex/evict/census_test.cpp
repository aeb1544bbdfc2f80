// The census of texture memory for the VRAM line: only entries with memory of their own count
// bytes; one bound into its pool's memory counts as a texture, with 0 bytes, live or released.
#include <vk_mem_alloc.h>

#include <cstdlib>

#include "gfx/vk/mem/mode/vk_mode.h"
#include "gfx/vk/mem/pool/vk_pool.h"
#include "gfx/vk/tex/evict/vk_tex_evict.h"
#include "tests/vk/tex/evict/evict_world.h"

namespace {

constexpr u64 MiB = 1ull << 20;
constexpr u64 kBase = 0x10000000;

class TexCensus : public EvictWorld {
 protected:
  void TearDown() override {
    EvictWorld::TearDown();
    free(pool_);
  }
  // A physical pool in the GPU-only range.
  u64 gpu_pool(u64 size) {
    pool_ = static_cast<pool_t *>(calloc(1, sizeof(pool_t)));
    pool_->magic = QGX_POOL_MAGIC;
    pool_->flags = QGX_MEMORY_POOL_FLAGS_PHYSICAL;
    pool_->mem = TEX_GPU_ONLY_LO;
    pool_->size = size;
    EXPECT_EQ(vk_pool_init(pool_), 1);
    return pool_->mem;
  }
  pool_t *pool_ = nullptr;
};

TEST_F(TexCensus, PoolBoundEntriesCountNoBytes) {
  start();
  const u64 gpu = gpu_pool(4 * MiB);
  Tex *bound = entry(rgba(64, 64, gpu + 1 * MiB, 0));
  Tex *bound_rel = entry(rgba(64, 64, gpu + 2 * MiB, 0));
  Tex *own = entry(rgba(64, 64, kBase, 0));
  Tex *own_rel = entry(rgba(128, 64, kBase + 0x100000, 0));
  ASSERT_TRUE(bound && bound_rel && own && own_rel);
  ASSERT_TRUE(bound->pub.bound && bound_rel->pub.bound && own->alloc && own_rel->alloc);
  const u64 own_b = own_bytes(own), own_rel_b = own_bytes(own_rel);
  ASSERT_TRUE(own_b && own_rel_b);

  let_go(bound_rel);
  tex_lock_enter();
  EXPECT_EQ(bound_rel->rel_bytes, 0u);
  EXPECT_EQ(released_bytes, 0u);
  tex_lock_leave();
  let_go(own_rel);
  tex_lock_enter();
  EXPECT_EQ(released_bytes, own_rel_b);
  tex_lock_leave();

  VkTexCensus s;
  vk_texture_census(&s);
  EXPECT_EQ(s.live, 2u);
  EXPECT_EQ(s.own_live, 1u);
  EXPECT_EQ(s.bytes_live, own_b);
  EXPECT_EQ(s.released, 2u);
  EXPECT_EQ(s.own_released, 1u);
  EXPECT_EQ(s.bytes_released, own_rel_b);
  EXPECT_EQ(s.target_bytes, own_b);  // colour attachments both, one with memory of its own

  // The memory code's VRAM line reads the same census through the hook.
  const std::string log = image_logged([](void *) { vram_log_now(); }, nullptr);
  EXPECT_EQ(count_of(log, "textures live 2 (own memory 1, "), 1) << log;
  EXPECT_EQ(count_of(log, "released 2 (own memory 1, "), 1) << log;
}

}  // namespace
