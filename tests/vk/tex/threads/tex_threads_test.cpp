// The texture code under the threads that use it at once: two binding threads resolve slots and
// look textures up while a third registers slots, releases textures (which the lookups revive),
// trims what was released, marks textures written on the GPU and writes them back. Every lookup
// must find an image of its own record, and the registry must come out whole.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

#include "gfx/vk/tex/evict/vk_tex_evict.h"
#include "gfx/vk/tex/install/vk_tex_install.h"
#include "gfx/vk/tex/reg/tex_reg_int.h"
#include "gfx/vk/tex/reg/vk_tex_reg.h"
#include "gfx/vk/tex/slots/vk_tex_slots.h"
#include "gfx/vk/tex/texels/vk_tex_texels.h"
#include "tests/vk/tex/image/image_world.h"

namespace {

constexpr int kTex = 6;
constexpr int kRounds = 200;

class TexThreads : public ImageWorld {
 protected:
  void SetUp() override {
    ImageWorld::SetUp();
    up();
    vk_tex_install();
  }
  void TearDown() override {
    if (c) vk_hooks.texture_shutdown();
    for (void *p : storage_) free(p);
    ImageWorld::TearDown();
  }
  // Half the records mirror storage of their own (packaged texels), half live in GPU-only storage.
  tex_t record(int i) {
    if (i % 2) return texture(QGX_TEXTURE_TARGET_2D, QGX_FORMAT_RGBA8, 16, 16, 1, 1, TEX_GPU_ONLY_LO + 0x10000ull * i);
    tex_t t = texture(QGX_TEXTURE_TARGET_2D, QGX_FORMAT_RGBA8, 16, 16, 1, 1, 0);
    void *p = aligned_alloc(4096, 4096);
    storage_.push_back(p);
    t.mem = (u64)(uintptr_t)p;
    t.has_layout = 1;
    return t;
  }
  std::vector<void *> storage_;
};

TEST_F(TexThreads, LookupsWhileAnotherThreadRegistersReleasesTrimsAndWritesBack) {
  tex_t recs[kTex];
  for (int i = 0; i < kTex; i++) {
    recs[i] = record(i);
    vk_texture_register(i, &recs[i], nullptr);
  }
  std::atomic<int> wrong{0}, missing{0};
  auto lookups = [&](int seed) {
    for (int round = 0; round < kRounds; round++)
      for (int i = 0; i < kTex; i++) {
        const int id = (i + seed) % kTex;
        vk_texture_lock();
        VkTexImage *img = vk_texture_by_id_locked(id, nullptr, nullptr);
        // Checked while the lock keeps the entry alive.
        if (!img || !img->image) missing++;
        else if (img->addr != recs[id].mem) wrong++;
        vk_texture_unlock();
        VkTexImage *got = vk_texture_get(&recs[id]);
        if (!got) missing++;
      }
  };
  std::thread a(lookups, 0), b(lookups, 3);
  std::thread other([&] {
    for (int round = 0; round < kRounds; round++) {
      const int i = round % kTex;
      vk_texture_register(i, &recs[i], nullptr);
      vk_texture_release(&recs[(i + 1) % kTex]);
      if (round % 7 == 0) (void)vk_texture_trim(1ull << 30);
      vk_texture_gpu_written(&recs[(i + 2) % kTex]);
      vk_texture_write_back(recs[(i + 2) % kTex].mem, recs[(i + 2) % kTex].L.size);
      if (round % 10 == 0) vk_texture_new_submit();
    }
  });
  a.join();
  b.join();
  other.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(missing.load(), 0);

  // Whole afterwards: every record finds a live entry of its own, each map entry is on its chain,
  // and the released list counts what it holds.
  for (int i = 0; i < kTex; i++) {
    VkTexImage *img = vk_texture_get(&recs[i]);
    ASSERT_NE(img, nullptr);
    EXPECT_EQ(img->addr, recs[i].mem);
  }
  tex_lock_enter();
  u32 listed = 0;
  for (u32 s = 0; s < tex_reg.by_key.cap; s++) {
    Tex *e = tex_reg.by_key.vals ? (Tex *)tex_reg.by_key.vals[s] : nullptr;
    if (!e) continue;
    listed++;
    bool chained = false;
    for (Tex *o = entries_at(e->key.addr); o; o = o->next_at) chained |= o == e;
    EXPECT_TRUE(chained);
  }
  EXPECT_EQ(listed, tex_reg.by_key.n);
  int released = 0;
  for (Tex *e = rel_head; e; e = e->rel_next) released++;
  EXPECT_EQ(released, nreleased);
  tex_lock_leave();
}

}  // namespace
