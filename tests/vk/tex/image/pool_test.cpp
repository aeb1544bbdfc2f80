// The texture memory pool: forced on the software driver, used by images whose memory type is
// the pool's, and destroyed only with the last image still in it.
#include <thread>

#include "gfx/vk/mem/pool/vk_pool.h"
#include "gfx/vk/tex/image/vk_tex_image.h"
#include "tests/vk/tex/image/image_world.h"

namespace {

constexpr u32 T2D = 1, RGBA8 = 37;

class TexPool : public ImageWorld {};

TEST_F(TexPool, ForcedPoolTakesImagesAndOutlivesItsStop) {
  settings({{"KZV_VK_TEX_POOL_MIN", "1"}});
  testing::internal::CaptureStderr();
  up();
  tex_pool_test_wait();
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(count_of(log, "vk: texture pool: made (1 blocks of 256 MiB, memory type "), 1) << log;
  const TexPoolTestState s0 = tex_pool_test_state();
  ASSERT_EQ(s0.published, 1);

  Tex *a = make(texture(T2D, RGBA8, 256, 256, 1, 1));
  Tex *b = make(texture(T2D, RGBA8, 128, 128, 1, 1));
  ASSERT_TRUE(a && b);
  EXPECT_EQ(tex_pool_test_state().images, s0.images + 2);

  vk_tex_pool_stop();
  TexPoolTestState s = tex_pool_test_state();
  EXPECT_EQ(s.published, 0);
  EXPECT_EQ(s.destroyed, s0.destroyed) << "the pool went while two images were still in it";
  Tex *late = make(texture(T2D, RGBA8, 64, 64, 1, 1));
  ASSERT_NE(late, nullptr);
  EXPECT_EQ(tex_pool_test_state().images, s0.images + 2) << "an image went into a stopped pool";

  drop(a);
  s = tex_pool_test_state();
  EXPECT_EQ(s.images, s0.images + 1);
  EXPECT_EQ(s.destroyed, s0.destroyed);
  drop(b);
  s = tex_pool_test_state();
  EXPECT_EQ(s.images, s0.images);
  EXPECT_EQ(s.destroyed, s0.destroyed + 1) << "the pool outlived its last image";
}

// An image is made while the pool thread, having just published the pool, is held: nothing but
// the publication orders the pool's memory type before the reader's use of it (the thread build
// reports a race when the publication does not).
std::atomic<int> g_held, g_go;
void hold_after_publish(void) {
  g_held.store(1, std::memory_order_relaxed);  // no ordering of its own: the publication must give it
  while (!g_go.load()) std::this_thread::yield();
}

TEST_F(TexPool, ImageMadeRightAfterThePoolIsPublished) {
  g_held.store(0);
  g_go.store(0);
  tex_pool_test_after_publish(hold_after_publish);
  settings({{"KZV_VK_TEX_POOL_MIN", "1"}});
  up();
  const i64 before = tex_pool_test_state().images;
  while (!g_held.load(std::memory_order_relaxed)) std::this_thread::yield();
  Tex *e = make(texture(T2D, RGBA8, 16, 16, 1, 1), 1);
  g_go.store(1);
  tex_pool_test_wait();
  tex_pool_test_after_publish(nullptr);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(tex_pool_test_state().images, before + 1);
}

// A device that is not discrete makes a pool only when the setting asks for blocks.
TEST_F(TexPool, NoPoolOnASoftwareDeviceUnlessBlocksAreAskedFor) {
  for (const char *blocks : {(const char *)nullptr, "", "0", "-2", "many"}) {
    SCOPED_TRACE(blocks ? blocks : "unset");
    settings({{"KZV_VK_TEX_POOL_MIN", blocks}});
    up();
    tex_pool_test_wait();
    EXPECT_EQ(tex_pool_test_state().published, 0);
    vk_tex_pool_stop();
    vk_mem_shutdown();
    vk_shutdown();
  }
}

}  // namespace
