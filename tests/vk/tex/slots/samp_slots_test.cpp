// Sampler slots on the software driver, registered the way the front end registers them: through
// the Vulkan back end's table, with the validation layer watching every sampler made.
#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <set>

#include "gfx/qgx/api/qgx_obj.h"
#include "gfx/qgx/host/gfx.h"
#include "gfx/qgx/host/gfx_int.h"
#include "gfx/vk/device/vk_device.h"
#include "gfx/vk/device/vk_hooks.h"
#include "gfx/vk/mem/pool/vk_pool.h"
#include "gfx/vk/replay/vk_backend.h"
#include "gfx/vk/sync/vk_sync.h"
#include "gfx/vk/tex/install/vk_tex_install.h"
#include "gfx/vk/tex/slots/samp_int.h"
#include "gfx/vk/tex/slots/vk_tex_slots.h"

namespace {

std::mutex noted_lock;
std::set<u64> noted;  // handles the descriptor caches were told about

samp_par trilinear(float aniso) {
  samp_par p{};
  p.minf = 5;
  p.magf = 1;
  p.ws = p.wt = p.wr = 0;
  p.lod_max = 12;
  p.aniso = aniso;
  return p;
}

class SamplerSlots : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("KZV_VK_VALIDATION", "1", 1);
    vk_backend_install();
    gfx_backend_forget();
    be = gfx_backend();
    ASSERT_STREQ(be->name, "vulkan");
    vk_hooks_reset();
    vk_tex_install();
    vk_hooks.destroy_note = [](u64 h) {
      std::lock_guard<std::mutex> g(noted_lock);
      noted.insert(h);
    };
    ASSERT_EQ(vk_init(), 1);
    errors = vk_validation_errors_total();
  }
  void TearDown() override {
    vk_sampler_shutdown();
    EXPECT_EQ(vk_validation_errors_total(), errors) << "the validation layer rejected a sampler";
    vk_sync_shutdown();
    vk_shutdown();
    vk_hooks_reset();
    gfx_set_vulkan_backend(nullptr);
    gfx_backend_forget();
    unsetenv("KZV_VK_VALIDATION");
    std::lock_guard<std::mutex> g(noted_lock);
    noted.clear();
  }
  const GfxBackend *be = nullptr;
  i64 errors = 0;
};

}  // namespace

TEST_F(SamplerSlots, RegisteredSlotsGetSamplersSharedByEqualParameters) {
  const samp_par a = trilinear(8), b = trilinear(1);
  const u32 gen = vk_sampler_gen();
  be->sampler_register(3, &a);
  be->sampler_register(4095, &a);  // the last id: a table of 4096
  be->sampler_register(7, &b);
  EXPECT_EQ(vk_sampler_gen() - gen, 3u);
  const VkSampler s3 = vk_sampler_by_id(3);
  ASSERT_NE(s3, VK_NULL_HANDLE);
  EXPECT_EQ(vk_sampler_by_id(4095), s3) << "equal parameters share one sampler";
  EXPECT_NE(vk_sampler_by_id(7), s3);
  EXPECT_EQ(vk_sampler_by_id(5), VK_NULL_HANDLE) << "never registered";
  EXPECT_EQ(vk_sampler_by_id(-1), VK_NULL_HANDLE);
  EXPECT_EQ(vk_sampler_by_id(1 << 20), VK_NULL_HANDLE);

  samp_par got{};
  ASSERT_EQ(vk_sampler_params(3, &got), 1);
  EXPECT_EQ(memcmp(&got, &a, sizeof a), 0);
  EXPECT_EQ(vk_sampler_params(5, &got), 0);

  // The nearest twin is the sampler of the twin's parameters.
  samp_par twin;
  samp_point_twin(&a, &twin);
  tex_lock_enter();
  const VkSampler point = vk_sampler_point_by_id_locked(3);
  tex_lock_leave();
  EXPECT_NE(point, s3);
  EXPECT_EQ(vk_sampler_for(&twin), point);

  // Registered again with other parameters, the slot names their sampler; the old one stays made.
  be->sampler_register(3, &b);
  EXPECT_EQ(vk_sampler_by_id(3), vk_sampler_by_id(7));
  EXPECT_EQ(vk_sampler_by_id(4095), s3);
}

TEST_F(SamplerSlots, MemoryShutdownDestroysEverySamplerAfterTellingTheCaches) {
  const samp_par a = trilinear(4);
  be->sampler_register(0, &a);
  std::set<u64> made = {(u64)vk_sampler_by_id(0)};
  tex_lock_enter();
  made.insert((u64)vk_sampler_point_by_id_locked(0));
  tex_lock_leave();
  samp_par other = a;
  other.ws = 5;  // a border colour of its own, where the device has them
  other.border.f[0] = 0.5f;
  made.insert((u64)vk_sampler_for(&other));
  ASSERT_EQ(made.size(), 3u);
  vk_mem_shutdown();  // the device's memory goes, and the textures' samplers with it
  {
    std::lock_guard<std::mutex> g(noted_lock);
    EXPECT_EQ(noted, made);
  }
  EXPECT_EQ(vk_sampler_by_id(0), VK_NULL_HANDLE) << "the table goes with the samplers";
}

using SamplerSlotsDeath = SamplerSlots;

TEST_F(SamplerSlotsDeath, AnIdPastTheTableEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const samp_par a = trilinear(1);
  for (int id : {4096, -1})
    EXPECT_EXIT(be->sampler_register(id, &a), ::testing::ExitedWithCode(70),
                "vk: sampler slot " + std::to_string(id) + " out of range");
}
