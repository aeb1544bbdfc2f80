// The texture memory pool: forced on the software driver, used by images whose memory type is
// the pool's, and destroyed only with the last image still in it.
#include <thread>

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

// Images are made while the pool thread makes and publishes the pool: whoever sees the pool sees
// its memory type (checked by the thread build).
TEST_F(TexPool, ImagesMadeWhileThePoolAppears) {
  settings({{"KZV_VK_TEX_POOL_MIN", "1"}});
  up();
  const i64 before = tex_pool_test_state().images;
  int n = 0;
  while (!tex_pool_test_state().published && n < 100000) {
    Tex *e = make(texture(T2D, RGBA8, 16, 16, 1, 1), 1);
    ASSERT_NE(e, nullptr);
    drop(e);
    n++;
  }
  tex_pool_test_wait();
  ASSERT_EQ(tex_pool_test_state().published, 1);
  Tex *e = make(texture(T2D, RGBA8, 16, 16, 1, 1), 1);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(tex_pool_test_state().images, before + 1);
}

// Without the setting a device that is not discrete makes no pool.
TEST_F(TexPool, NoPoolOnAnIntegratedOrSoftwareDevice) {
  settings({{"KZV_VK_TEX_POOL_MIN", nullptr}});
  up();
  tex_pool_test_wait();
  EXPECT_EQ(tex_pool_test_state().published, 0);
}

}  // namespace
