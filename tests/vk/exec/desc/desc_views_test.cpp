// Texture handles as descriptor images on the software driver with validation on: the dummies of
// missing images, the views of real textures, the view cache's keys, views whose layers leave
// their image, samplers of depth textures, the image's destruction and the memo.
#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

#include "gfx/qgx/tex/qgx_tex.h"
#include "gfx/vk/device/vk_device.h"
#include "gfx/vk/device/vk_hooks.h"
#include "tests/vk/exec/desc/desc_world.h"

namespace {

constexpr i32 kRGBA8 = QGX_FORMAT_RGBA8;
constexpr i32 kD16 = 50;

VkSampler sampler_of(int sid, int point) {
  tex_lock_enter();
  VkSampler s = point ? vk_sampler_point_by_id_locked(sid) : vk_sampler_by_id_locked(sid);
  tex_lock_leave();
  return s;
}

// tex_info leaves the lock taken when it needed a lookup.
void unlock_if(int locked) NO_THREAD_SAFETY_ANALYSIS {
  if (locked) vk_texture_unlock();
}

view_t layers_view(u16 first, u16 n) {
  view_t v{};
  v.flags = QGX_VIEW_LAYERS;
  v.min_layer = first;
  v.nlayers = n;
  return v;
}

class DescViews : public DescWorld {};

TEST_F(DescViews, MissingImagesShowTheDummyOfTheirKind) {
  const u64 unregistered = 77 | (u64)1 << 20;
  struct Case {
    u16 type;
    u8 code;
    int storage;
    u64 h;
    VkImageView want;
    VkSampler samp;
  } cases[] = {
      {0x002, 0, 0, 0, Z.img[DV_2D].view, Z.samp},
      {0x402, 0, 0, 0, Z.img[DV_2D].view, Z.samp_shadow},
      {0x005, 0, 0, unregistered, Z.img[DV_CUBE].view, Z.samp},
      {0x105, 0, 0, unregistered, Z.img[DV_CUBE_ARRAY].view, Z.samp},
      {0x001, 0, 0, 0, Z.img[DV_1D].view, Z.samp},
      {0x004, 0, 0, 0, Z.img[DV_3D].view, Z.samp},
      {0x302, 0, 0, 0, Z.img[DV_2D_MS_ARRAY].view, Z.samp},
      // Storage: no sampler, cubes through their 2D-array view.
      {0x005, 0, 1, 0, Z.img[DV_CUBE].sview, VK_NULL_HANDLE},
      {0x102, 25, 1, unregistered, Z.img[DV_2D_ARRAY].sview, VK_NULL_HANDLE},
      {0x202, 10, 1, 0, Z.img[DV_2D_MS].sview, VK_NULL_HANDLE},
  };
  EXPECT_NE(Z.img[DV_CUBE].sview, Z.img[DV_CUBE].view);
  for (const Case &k : cases) {
    VkImage image = (VkImage)1;
    const VkDescriptorImageInfo o = full(res(k.type, k.code), k.h, k.storage, &image);
    EXPECT_EQ(o.imageView, k.want) << std::hex << k.type << " storage " << k.storage;
    EXPECT_NE(o.imageView, VK_NULL_HANDLE);
    EXPECT_EQ(o.sampler, k.samp) << std::hex << k.type;
    EXPECT_EQ(o.imageLayout, VK_IMAGE_LAYOUT_GENERAL);
    EXPECT_EQ(image, VK_NULL_HANDLE);
  }
  // A storage format of its own gets a dummy of that format, made once.
  const VkImageView r32f = full(res(0x002, 10), 0, 1).imageView;
  EXPECT_NE(r32f, Z.img[DV_2D].sview);
  EXPECT_NE(r32f, VK_NULL_HANDLE);
  EXPECT_EQ(full(res(0x002, 10), 0, 1).imageView, r32f);
  EXPECT_NE(full(res(0x002, 11), 0, 1).imageView, r32f);
}

TEST_F(DescViews, TexturesShowTheirOwnViewAndSlotSampler) {
  const u64 h = reg(1, gpu(QGX_TEXTURE_TARGET_2D, kRGBA8, 16, 16, 1, 3));
  const VkTexImage *img = slot_image(1);
  ASSERT_NE(img, nullptr);
  VkImage image = VK_NULL_HANDLE;
  const VkDescriptorImageInfo o = full(res(0x002), h, 0, &image);
  EXPECT_EQ(image, img->image);
  EXPECT_NE(o.imageView, Z.img[DV_2D].view);
  EXPECT_NE(o.imageView, VK_NULL_HANDLE);
  EXPECT_EQ(o.sampler, sampler_of(1, 0));
  EXPECT_EQ(o.imageLayout, VK_IMAGE_LAYOUT_GENERAL);
  // Separate: the same view without a sampler.
  const VkDescriptorImageInfo s = full(res(0x002, 0, 1), h, 0, nullptr, 1);
  EXPECT_EQ(s.imageView, o.imageView);
  EXPECT_EQ(s.sampler, VK_NULL_HANDLE);
  // A feedback-loop image is sampled in that layout.
  ex->fbl_img[0] = img->image;
  ex->nfbl = 1;
  EXPECT_EQ(full(res(0x002), h, 0).imageLayout, VK_IMAGE_LAYOUT_ATTACHMENT_FEEDBACK_LOOP_OPTIMAL_EXT);
  ex->nfbl = 0;
  // Storage: a view of its own, no sampler; the storage image counts as bound.
  ASSERT_TRUE(img->usage & VK_IMAGE_USAGE_STORAGE_BIT);
  const VkDescriptorImageInfo st = full(res(0x002), h, 1, &image);
  EXPECT_EQ(image, img->image);
  EXPECT_NE(st.imageView, o.imageView) << "one level, not three";
  EXPECT_EQ(st.sampler, VK_NULL_HANDLE);
  // A multisample resource over a single-sampled image, a 3D one over a 2D image: dummies.
  EXPECT_EQ(full(res(0x202), h, 0, &image).imageView, Z.img[DV_2D_MS].view);
  EXPECT_EQ(image, VK_NULL_HANDLE);
  EXPECT_EQ(full(res(0x004), h, 0).imageView, Z.img[DV_3D].view);
}

TEST_F(DescViews, TheViewCacheKeysOnWhatAViewShows) {
  const tex_t t = gpu(QGX_TEXTURE_TARGET_2D, kRGBA8, 64, 64, 1, 3);
  view_t swz{};
  swz.flags = QGX_VIEW_SWIZZLE;
  swz.swz[0] = 4, swz.swz[1] = 3, swz.swz[2] = 2, swz.swz[3] = 5;
  view_t lv{};
  lv.flags = QGX_VIEW_LEVELS;
  lv.base_level = 1;
  lv.nlevels = 1;
  view_t srgb{};
  srgb.flags = QGX_VIEW_FORMAT;
  srgb.format = QGX_FORMAT_RGBA8_SRGB;
  const u64 plain = reg(1, t), again = reg(2, t), by_swz = reg(3, t, &swz), by_lv = reg(4, t, &lv),
            by_fmt = reg(5, t, &srgb);
  const u32 before = desc_test_views();
  struct Case {
    u64 h;
    int storage;
    int is_new;
  } cases[] = {
      {plain, 0, 1}, {again, 0, 0}, {by_swz, 0, 1}, {by_lv, 0, 1}, {by_fmt, 0, 1}, {plain, 1, 1}, {by_swz, 0, 0},
  };
  std::set<VkImageView> seen;
  u32 made = 0;
  for (const Case &k : cases) {
    const VkImageView v = full(res(0x002), k.h, k.storage).imageView;
    made += k.is_new;
    EXPECT_EQ(!seen.count(v), k.is_new != 0) << std::hex << k.h << " storage " << k.storage;
    seen.insert(v);
    EXPECT_EQ(desc_test_views() - before, made);
  }
  EXPECT_EQ(desc_test_images(), 1u) << "one image, one chain";
  // Layers of an array: all of them, or the view's.
  const tex_t arr = gpu(QGX_TEXTURE_TARGET_2D_ARRAY, kRGBA8, 16, 16, 6, 1, 0x100000);
  const view_t two = layers_view(2, 2);
  const u64 all = reg(6, arr), part = reg(7, arr, &two);
  const VkImageView va = full(res(0x102), all, 0).imageView, vp = full(res(0x102), part, 0).imageView;
  EXPECT_NE(va, vp);
  EXPECT_EQ(desc_test_images(), 2u);
  EXPECT_EQ(desc_test_views() - before, made + 2);
}

// A view takes its layers only from inside its image: a cube from layer 1 of 6 would reach a
// seventh layer.
TEST_F(DescViews, LayersOutsideTheImageShowTheDummyOfTheirKind) {
  const tex_t cube = gpu(QGX_TEXTURE_TARGET_CUBEMAP, kRGBA8, 16, 16, 1, 1, 0);
  const tex_t cubes = gpu(QGX_TEXTURE_TARGET_CUBEMAP_ARRAY, kRGBA8, 16, 16, 12, 1, 0x100000);
  const tex_t arr = gpu(QGX_TEXTURE_TARGET_2D_ARRAY, kRGBA8, 16, 16, 6, 1, 0x200000);
  reg(1, cube);
  reg(2, cubes);
  reg(3, arr);
  ASSERT_NE(slot_image(1), nullptr);
  ASSERT_NE(slot_image(2), nullptr);
  ASSERT_NE(slot_image(3), nullptr);
  ASSERT_EQ(slot_image(1)->layers, 6u);
  ASSERT_EQ(slot_image(1)->view_type, VK_IMAGE_VIEW_TYPE_CUBE);
  ASSERT_EQ(slot_image(2)->layers, 12u);
  ASSERT_EQ(slot_image(3)->layers, 6u);
  struct Case {
    const tex_t *t;
    int has_view;
    u16 first, n;
    u16 type;
    int dummy;  // the dummy kind shown, -1 for the texture's own view
  } cases[] = {
      {&cube, 0, 0, 0, 0x005, -1},
      {&cube, 1, 0, 6, 0x005, -1},
      {&cube, 1, 1, 6, 0x005, DV_CUBE},
      {&cube, 1, 1, 0, 0x005, DV_CUBE},
      {&cube, 1, 6, 0, 0x005, DV_CUBE},
      {&cube, 1, 5, 1, 0x002, -1},
      {&cubes, 1, 6, 6, 0x105, -1},
      {&cubes, 1, 3, 6, 0x105, -1},
      {&cubes, 1, 7, 0, 0x105, DV_CUBE_ARRAY},
      {&cubes, 1, 1, 12, 0x105, -1},  // 11 available: one cube
      {&arr, 1, 2, 4, 0x102, -1},
      {&arr, 1, 2, 9, 0x102, -1},  // what is left of the image
      {&arr, 1, 6, 1, 0x102, DV_2D_ARRAY},
      {&arr, 0, 0, 0, 0x005, DV_CUBE},  // not made as a cube
  };
  int id = 10;
  for (const Case &k : cases) {
    const view_t v = layers_view(k.first, k.n);
    const u64 h = reg(id++, *k.t, k.has_view ? &v : nullptr);
    VkImage image = (VkImage)1;
    const VkImageView got = full(res(k.type), h, 0, &image).imageView;
    const char *what = k.t == &cube ? "cube" : k.t == &cubes ? "cube array" : "2D array";
    if (k.dummy < 0) {
      for (const DummyImg &d : Z.img) EXPECT_NE(got, d.view) << what << " from " << k.first << " n " << k.n;
      EXPECT_NE(image, VK_NULL_HANDLE);
    } else {
      EXPECT_EQ(got, Z.img[k.dummy].view) << what << " from " << k.first << " n " << k.n;
      EXPECT_EQ(image, VK_NULL_HANDLE);
    }
  }
}

TEST_F(DescViews, DepthIsSampledThroughThePointTwinUnlessCompared) {
  const u64 h = reg(1, gpu(QGX_TEXTURE_TARGET_2D, kD16, 16, 16, 1));
  ASSERT_NE(slot_image(1), nullptr);
  ASSERT_TRUE(slot_image(1)->aspect & VK_IMAGE_ASPECT_DEPTH_BIT);
  EXPECT_NE(sampler_of(1, 1), sampler_of(1, 0));
  EXPECT_EQ(full(res(0x002), h, 0).sampler, sampler_of(1, 1));
  EXPECT_EQ(full(res(0x402), h, 0).sampler, sampler_of(1, 0));
}

TEST_F(DescViews, StorageCode11ReadsUnsignedTexelsUnlessTheImageListsItsFormats) {
  const u64 h = reg(1, gpu(QGX_TEXTURE_TARGET_2D, kRGBA8, 16, 16, 1));
  const VkTexImage *img = slot_image(1);
  ASSERT_NE(img, nullptr);
  const GfxShaderRes r = res(0x002, 11);
  EXPECT_EQ(vk_exec_res_numeric(h, &r, 1), img->listed ? 0 : 2);
  EXPECT_EQ(vk_exec_res_numeric(h, &r, 0), 0);
  EXPECT_EQ(vk_exec_res_numeric(0, &r, 1), 0);
  const VkImageView v = full(r, h, 1).imageView;
  EXPECT_NE(v, Z.img[DV_2D].sview);
  EXPECT_NE(v, full(res(0x002), h, 1).imageView) << "another format, another view";
}

// The texture code's destruction of an entry reaches the view cache through the hook: every view
// of the image leaves the cache at once and is destroyed once the GPU is past it, which moves the
// destroy generation.
TEST_F(DescViews, ImageGoneForgetsItsViewsAndDefersTheirDestruction) {
  const u64 h = reg(1, gpu(QGX_TEXTURE_TARGET_2D, kRGBA8, 16, 16, 1, 3));
  const VkTexImage *img = slot_image(1);
  ASSERT_NE(img, nullptr);
  const VkImageView sampled = full(res(0x002), h, 0).imageView;
  EXPECT_NE(full(res(0x002), h, 1).imageView, sampled) << "storage: one level";
  const VkImageView target =
      vk_exec_target_view(img, VK_FORMAT_R8G8B8A8_UNORM, VK_IMAGE_VIEW_TYPE_2D, VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1, 0);
  EXPECT_EQ(vk_exec_target_view(img, VK_FORMAT_R8G8B8A8_UNORM, VK_IMAGE_VIEW_TYPE_2D, VK_IMAGE_ASPECT_COLOR_BIT, 0,
                                0, 1, 0),
            target);
  EXPECT_NE(target, sampled) << "a render-target view has its own key";
  ASSERT_EQ(desc_test_views(), 3u);
  ASSERT_EQ(desc_test_images(), 1u);
  settle();
  const u64 gen = vk_destroy_gen.load();
  destroy_all();
  EXPECT_EQ(desc_test_views(), 0u);
  EXPECT_EQ(desc_test_images(), 0u);
  EXPECT_EQ(vk_destroy_gen.load(), gen) << "the views wait for the GPU";
  settle();
  EXPECT_EQ(vk_destroy_gen.load(), gen + 3) << "one move per destroyed view";
  // Objects no descriptor shows do not move it.
  vk_hooks.destroy_note(0x1234);
  EXPECT_EQ(vk_destroy_gen.load(), gen + 3);
  // The texture made again gets views of its own.
  reg(1, gpu(QGX_TEXTURE_TARGET_2D, kRGBA8, 16, 16, 1));
  ASSERT_NE(slot_image(1), nullptr);
  EXPECT_NE(full(res(0x002), h, 0).imageView, Z.img[DV_2D].view);
  EXPECT_EQ(desc_test_views(), 1u);
}

TEST_F(DescViews, TheMemoAnswersUntilTheSlotIsRegisteredAgain) {
  const tex_t a = gpu(QGX_TEXTURE_TARGET_2D, kRGBA8, 16, 16, 1);
  const tex_t b = gpu(QGX_TEXTURE_TARGET_2D, kRGBA8, 32, 32, 1, 1, 0x100000);
  const u64 h = reg(1, a);
  const GfxShaderRes r = res(0x002);
  auto memo = [&](VkImageView *v) {
    VkDescriptorImageInfo o{};
    int locked = 0;
    tex_info(ex, &r, h, 0, 0, &o, &locked);
    unlock_if(locked);
    *v = o.imageView;
    return o;
  };
  VkImageView v1, v2, v3;
  const VkDescriptorImageInfo o1 = memo(&v1);
  const VkDescriptorImageInfo o2 = memo(&v2);
  EXPECT_EQ(td_stat[2], 1u) << "misses (the first lookup made the entry: its token is read after it)";
  EXPECT_EQ(td_stat[0], 1u) << "hits";
  EXPECT_EQ(v1, v2);
  EXPECT_EQ(o1.sampler, o2.sampler);
  EXPECT_EQ(v1, full(r, h, 0).imageView);
  vk_texture_register(1, &b, nullptr);
  memo(&v3);
  EXPECT_EQ(td_stat[2], 2u) << "a new registration is looked up again";
  EXPECT_NE(v3, v1);
  EXPECT_EQ(v3, full(r, h, 0).imageView);
  // Storage images and handle 0 are never memoised.
  VkDescriptorImageInfo o{};
  int locked = 0;
  tex_info(ex, &r, h, 1, 0, &o, &locked);
  tex_info(ex, &r, 0, 0, 0, &o, &locked);
  unlock_if(locked);
  EXPECT_EQ(td_stat[3], 2u);
  EXPECT_EQ(o.imageView, Z.img[DV_2D].view);
}

}  // namespace

namespace {

// Recording threads resolve the same handles at once: every thread gets the one cached view of
// each, made once.
TEST_F(DescViews, ThreadsShareTheCachedViews) {
  const tex_t t = gpu(QGX_TEXTURE_TARGET_2D, kRGBA8, 16, 16, 1, 2);
  u64 h[4];
  for (int i = 0; i < 4; i++) {
    view_t v{};
    v.flags = QGX_VIEW_SWIZZLE;
    v.swz[0] = (u8)(2 + i), v.swz[1] = 3, v.swz[2] = 4, v.swz[3] = 5;
    h[i] = reg(1 + i, t, &v);
  }
  const u32 before = desc_test_views();
  const GfxShaderRes r = res(0x002);
  VkImageView got[4][4] = {};
  std::vector<std::thread> threads;
  for (int k = 0; k < 4; k++)
    threads.emplace_back([&, k] {
      // No memo on these threads: every element is looked up under the lock.
      for (int round = 0; round < 50; round++)
        for (int i = 0; i < 4; i++) {
          VkDescriptorImageInfo o{};
          int locked = 0;
          tex_info(ex, &r, h[(i + k) & 3], round & 1, 0, &o, &locked);
          unlock_if(locked);
          if (!(round & 1)) got[k][(i + k) & 3] = o.imageView;
        }
    });
  for (std::thread &th : threads) th.join();
  for (int k = 1; k < 4; k++)
    for (int i = 0; i < 4; i++) EXPECT_EQ(got[k][i], got[0][i]) << k << " " << i;
  // Four sampled views (one per swizzle) and one storage view (storage ignores the swizzle).
  EXPECT_EQ(desc_test_views() - before, 5u);
}

}  // namespace
