// Where a texture image's memory comes from and what a new image holds: cleared when the GPU owns
// it, the pool's own bytes for GPU-only storage, released textures freed oldest first when the
// device is full.
#include <vk_mem_alloc.h>

#include "gfx/vk/mem/pool/vk_pool.h"
#include "gfx/vk/mem/upload/vk_upload.h"
#include "gfx/vk/rec/vk_rec.h"
#include "gfx/vk/tex/image/vk_tex_image.h"
#include "tests/vk/tex/image/image_world.h"

namespace {

constexpr u32 T2D = 1, RGBA8 = 37;
constexpr u64 MiB = 1ull << 20;

class ImageMemory : public ImageWorld {
 protected:
  // Fills a colour image with one byte value through a clear.
  void paint(const Tex *e, float v) {
    VkCommandBuffer cb = vk_upload_begin();
    const VkClearColorValue col{{v, v, v, v}};
    const VkImageSubresourceRange range{VK_IMAGE_ASPECT_COLOR_BIT, 0, e->pub.levels, 0, e->pub.layers};
    rc_vkCmdClearColorImage(cb, e->pub.image, VK_IMAGE_LAYOUT_GENERAL, &col, 1, &range);
    rc_memory_barrier(cb, VK_PIPELINE_STAGE_2_ALL_TRANSFER_BIT, VK_ACCESS_2_TRANSFER_WRITE_BIT,
                      VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT, VK_ACCESS_2_MEMORY_READ_BIT | VK_ACCESS_2_MEMORY_WRITE_BIT);
    vk_upload_end();
    vk_upload_flush(1);
  }
  // A physical pool in the GPU-only range, initialised by the pool code.
  pool_t *gpu_pool(u64 size) {
    auto *pool = static_cast<pool_t *>(calloc(1, sizeof(pool_t)));
    pool->magic = QGX_POOL_MAGIC;
    pool->flags = QGX_MEMORY_POOL_FLAGS_PHYSICAL;
    pool->mem = 0x8000000000ull;
    pool->size = size;
    EXPECT_EQ(vk_pool_init(pool), 1);
    pools_.push_back(pool);
    return pool;
  }
  void TearDown() override {
    ImageWorld::TearDown();
    for (pool_t *p : pools_) free(p);
  }
  std::vector<pool_t *> pools_;
  static bool all(const std::vector<u8> &v, u8 b) {
    for (u8 x : v)
      if (x != b) return false;
    return true;
  }
};

// The memory of a destroyed image is handed to the next image of the same size: only the clear
// keeps the old texels out of a GPU-owned image.
TEST_F(ImageMemory, NewGpuOwnedColourImageReadsZero) {
  up();
  Tex *old = make(texture(T2D, RGBA8, 64, 64, 1, 1));
  ASSERT_NE(old, nullptr);
  paint(old, 1.0f);
  ASSERT_TRUE(all(read_back(old, 64 * 64 * 4), 0xFF));
  drop(old);
  Tex *e = make(texture(T2D, RGBA8, 64, 64, 1, 1));
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->pub.mirrored, 0);
  EXPECT_TRUE(all(read_back(e, 64 * 64 * 4), 0x00));
}

// A colour texture in GPU-only storage shares the bytes of its pool: bound into the pool's
// allocation at the storage's offset, never cleared.
TEST_F(ImageMemory, GpuOnlyImageIsBoundIntoThePoolsAllocation) {
  up();
  pool_t *pool = gpu_pool(4 * MiB);
  const u64 addr = pool->mem + 1 * MiB;
  VkMemSpan s;
  ASSERT_EQ(vk_mem_resolve(addr, 64 * 64 * 4, &s), 1);
  ASSERT_NE(s.alloc, nullptr);
  VkCommandBuffer cb = vk_upload_begin();
  rc_vkCmdFillBuffer(cb, s.buffer, s.offset, 1 * MiB, 0x5A5A5A5Au);
  rc_memory_barrier(cb, VK_PIPELINE_STAGE_2_ALL_TRANSFER_BIT, VK_ACCESS_2_TRANSFER_WRITE_BIT,
                    VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT, VK_ACCESS_2_MEMORY_READ_BIT);
  vk_upload_end();
  vk_upload_flush(1);

  Tex *e = make(texture(T2D, RGBA8, 64, 64, 1, 1, addr));
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->pub.bound, 1);
  EXPECT_EQ(e->bound_to, s.alloc);
  EXPECT_EQ(e->alloc, nullptr);
  EXPECT_EQ(e->pub.mirrored, 0);
  EXPECT_TRUE(all(read_back(e, 64 * 64 * 4), 0x5A)) << "the pool's bytes were cleared";
  drop(e);
}

// A depth image needing more bytes than its console storage would spill over the next storage:
// it gets its own memory unless KZV_POOL_SPILL allows that.
TEST_F(ImageMemory, LargerDepthImageTakesOwnMemoryUnlessSpillIsOn) {
  up();
  const u64 addr = gpu_pool(4 * MiB)->mem + 1 * MiB;
  constexpr i32 D24S8 = 53;
  struct Case {
    const char *spill;
    u8 bound;
    int refused;  // lines
  } cases[] = {{nullptr, 0, 1}, {"1", 1, 0}};
  for (const Case &k : cases) {
    SCOPED_TRACE(k.spill ? k.spill : "unset");
    settings({{"KZV_POOL_SPILL", k.spill}});
    testing::internal::CaptureStderr();
    Tex *e = make(texture(T2D, D24S8, 64, 64, 1, 1, addr));
    const std::string log = testing::internal::GetCapturedStderr();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->pub.bound, k.bound);
    EXPECT_EQ(e->alloc != nullptr, !k.bound);
    EXPECT_EQ(count_of(log, "vk_tex: depth 0x8000100000 64x64 fmt 0x35 takes "), k.refused) << log;
    EXPECT_EQ(count_of(log, "bytes for QGX's 0x4000: own memory (KZV_POOL_SPILL)"), k.refused) << log;
    drop(e);
  }
}

// Out of device memory: released textures go oldest first, only as many as make room, and the
// creation is retried; when nothing helps the creation fails once per kind, logged once.
TEST_F(ImageMemory, FullDeviceFreesReleasedTexturesOldestFirst) {
  up();
  Tex *oldest = make(texture(T2D, RGBA8, 4096, 2048, 1, 1), 1);  // 32 MiB: room for the new image
  Tex *newer = make(texture(T2D, RGBA8, 256, 256, 1, 1), 1);
  ASSERT_TRUE(oldest && newer);
  made.clear();  // the released list owns them now
  release(oldest);
  release(newer);

  tex_image_test_fail(1);
  Tex *e = make(texture(T2D, RGBA8, 64, 64, 1, 1));
  ASSERT_NE(e, nullptr);
  tex_lock_enter();
  EXPECT_EQ(rel_head, newer) << "the oldest released texture was not the one freed";
  EXPECT_EQ(nreleased, 1);
  tex_lock_leave();
  EXPECT_EQ(tex_image_failures(), 0u);

  tex_image_test_fail(1000);
  testing::internal::CaptureStderr();
  EXPECT_EQ(make(texture(T2D, RGBA8, 32, 16, 1, 1)), nullptr);
  EXPECT_EQ(make(texture(T2D, RGBA8, 32, 16, 1, 1)), nullptr);
  const std::string log = testing::internal::GetCapturedStderr();
  tex_image_test_fail(0);
  tex_lock_enter();
  EXPECT_EQ(rel_head, nullptr) << "a released texture outlived a failed creation";
  tex_lock_leave();
  EXPECT_EQ(tex_image_failures(), 2u);
  EXPECT_EQ(count_of(log, "vk: image creation failed (-2): qgx fmt 0x25 32x16x1 target 1 levels 1 layers 1"), 1) << log;
}

// Failed creations are counted one by one, but each {format, size, layers} is logged once, at most
// 64 of them, and only the first four also write the VRAM line.
TEST_F(ImageMemory, FailedCreationsAreLoggedOncePerKindUpToSixtyFour) {
  up();
  tex_image_test_fail(1 << 30);
  testing::internal::CaptureStderr();
  for (u32 w = 1; w <= 66; w++) EXPECT_EQ(make(texture(T2D, RGBA8, w, 4, 1, 1)), nullptr);
  EXPECT_EQ(make(texture(T2D, RGBA8, 1, 4, 1, 1)), nullptr);
  const std::string log = testing::internal::GetCapturedStderr();
  tex_image_test_fail(0);
  EXPECT_EQ(tex_image_failures(), 67u);
  EXPECT_EQ(count_of(log, "vk: image creation failed (-2): qgx fmt 0x25 "), 64) << log;
  EXPECT_EQ(count_of(log, "vk: image creation failed (-2): qgx fmt 0x25 1x4x1 target 1"), 1) << log;
  EXPECT_EQ(count_of(log, " 64x4x1 target 1"), 1) << log;
  EXPECT_EQ(count_of(log, " 65x4x1 target 1"), 0) << log;
  EXPECT_EQ(count_of(log, "mem: vram frame "), 4) << log;
}

// The control pipe's report lists the textures whose storage holds an address, with where their
// memory comes from and whether their storage is one span.
TEST_F(ImageMemory, ReportListsTheTexturesAtAnAddress) {
  up();
  const u64 gpu = gpu_pool(4 * MiB)->mem + 1 * MiB, cpu = 0x10000000ull;
  Tex *bound = make(texture(T2D, RGBA8, 64, 64, 1, 1, gpu));
  // In a CPU-cached pool: the CPU writes it, so the image mirrors it.
  static pool_t cached{0, QGX_MEMORY_POOL_FLAGS_CPU_CACHED, 0, 0, 0, 0, 0};
  tex_t in_cached = texture(T2D, RGBA8, 64, 64, 1, 1, cpu);
  in_cached.pool = (u64)(uintptr_t)&cached;
  Tex *own = make(in_cached, 1);
  ASSERT_TRUE(bound && own);
  const u64 size = bound->t.L.size;
  tex_lock_enter();
  qgx_hm_put(&tex_reg.by_key, &bound->key, bound);
  qgx_hm_put(&tex_reg.by_key, &own->key, own);
  tex_lock_leave();
  struct Case {
    u64 addr;
    const char *line;  // null: none listed
    const char *end;
  } cases[] = {
      {gpu + size - 1, "ctl: tex 0x8000100000 fmt 0x25 64x64x1 levels 1: qgx 0x4000 bytes, vulkan ",
       ": 1 textures listed; 0 pool-bound images larger than their storage"},
      {cpu, "ctl: tex 0x10000000 fmt 0x25 64x64x1 levels 1: qgx 0x4000 bytes, vulkan ",
       "ctl: tex 0x10000000: 1 textures listed; 0 pool-bound"},
      {gpu + size, nullptr, ": 0 textures listed"},
      {0, nullptr, "ctl: tex 0: 0 textures listed; 0 pool-bound images larger than their storage"},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.addr);
    testing::internal::CaptureStderr();
    vk_texture_report(k.addr);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(count_of(log, "ctl: tex "), k.line ? 2 : 1) << log;
    if (k.line) EXPECT_EQ(count_of(log, k.line), 1) << log;
    EXPECT_EQ(count_of(log, k.end), 1) << log;
  }
  testing::internal::CaptureStderr();
  vk_texture_report(gpu);
  vk_texture_report(cpu);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(count_of(log, "(in pool memory) phys 0..0, one contiguous span"), 1) << log;
  EXPECT_EQ(count_of(log, "(own memory), mirrored phys 0..0, not one span"), 1) << log;
  tex_lock_enter();
  qgx_hm_del(&tex_reg.by_key, &bound->key);
  qgx_hm_del(&tex_reg.by_key, &own->key);
  tex_lock_leave();
}

}  // namespace
