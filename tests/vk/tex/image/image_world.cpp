/*
 * Runs a real device for each image test and takes it down again. SetUp only prepares the
 * environment; the test calls up() once its settings are in place, then make() creates entries and
 * records them in made. What is still there at the end is destroyed by TearDown, which also fails
 * the test if validation errors were raised since up(). Registry calls are made under the texture
 * lock.
 */
#include "tests/vk/tex/image/image_world.h"

#include <vk_mem_alloc.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "gfx/qgx/tex/qgx_tex.h"
#include "gfx/vk/device/vk_hooks.h"
#include "gfx/vk/mem/pool/vk_pool.h"
#include "gfx/vk/mem/upload/vk_upload.h"
#include "gfx/vk/rec/vk_rec.h"
#include "gfx/vk/tex/image/vk_tex_image.h"
#include "gfx/vk/tex/vk_astc.h"
#include "gfx/vk/tex/sparse/vk_sparse.h"
#include "tests/support/vk_image_read.h"
#include "tests/vk/tex/image/image_tex.h"

void ImageWorld::SetUp() {
  vk_hooks_reset();
  settings({{"KZV_VK_VALIDATION", "1"}});  // the driver is used as the rules say
}

void ImageWorld::up(void) {
  vk_hooks_reset();
  vk_tex_image_install();
  // The ASTC decoder's objects go with the device, as with the texture hooks installed.
  vk_hooks.astc_release = vk_astc_release;
  tex_image_test_reset();
  errors_before_ = vk_validation_errors_total();
  ASSERT_EQ(vk_init(), 1);
  c = vk_ctx();
}

void ImageWorld::TearDown() {
  if (c) {
    tex_lock_enter();
    while (rel_head) destroy_tex(rel_head);
    // drop() leaves nulls here. An entry given to release() must be taken out of made first, or it
    // would be destroyed twice.
    for (Tex *e : made)
      if (e) destroy_tex(e);
    tex_lock_leave();
    made.clear();
    settle();
    vk_tex_pool_stop();
    vk_sparse_shutdown();  // image creation makes sparse images of GPU-only sparse textures
    vk_mem_shutdown();  // the upload batch's objects
    vk_shutdown();
    // Checked after vk_shutdown so that errors raised by the teardown itself count too.
    EXPECT_EQ(vk_validation_errors_total() - errors_before_, 0);
  }
  for (const std::string &n : set_) unsetenv(n.c_str());
  tex_image_test_reset();
  vk_hooks_reset();
}

void ImageWorld::settings(std::initializer_list<ImageSetting> list) {
  for (const ImageSetting &s : list) {
    if (s.value) setenv(s.name, s.value, 1);
    else unsetenv(s.name);
    set_.push_back(s.name);
  }
  tex_image_test_reset();
}

tex_t ImageWorld::texture(i32 target, i32 format, u32 w, u32 h, u32 depth, u32 levels, u64 mem, i32 samples) {
  return image_tex(target, format, w, h, depth, levels, mem, samples);
}

Tex *ImageWorld::make(const tex_t &t, int defer_init) {
  TexKey k{};
  k.addr = t.mem;
  k.d = t.d;
  // Flags outside the texture's identity are cleared from the key only; create_tex still sees them
  // in t.
  k.d.flags &= ~TEX_KEY_IGNORED_FLAGS;
  tex_lock_enter();
  Tex *e = create_tex(&t, &k, defer_init);
  tex_lock_leave();
  if (e) made.push_back(e);
  return e;
}

void ImageWorld::drop(Tex *e) {
  std::replace(made.begin(), made.end(), e, (Tex *)nullptr);
  tex_lock_enter();
  destroy_tex(e);
  tex_lock_leave();
  settle();
}

void ImageWorld::release(Tex *e) {
  tex_lock_enter();
  // The flag, the count and the list change under one lock, so they agree for whoever takes it
  // next.
  e->released = 1;
  nreleased++;
  rel_append(e);
  tex_lock_leave();
}

std::vector<u8> ImageWorld::read_back(const Tex *e, u64 bytes) {
  return vk_test_read_image(e->pub.image, 0, 0, {e->pub.width, e->pub.height, 1}, bytes);
}

void ImageWorld::settle(void) {
  vk_upload_flush(1);
  vk_mem_collect();
}

std::string image_logged(void (*fn)(void *), void *arg) {
  testing::internal::CaptureStderr();
  fn(arg);
  return testing::internal::GetCapturedStderr();
}

int count_of(const std::string &text, const std::string &part) {
  int n = 0;
  // The search resumes one character on, so overlapping matches count: "aa" is found twice in
  // "aaa".
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) n++;
  return n;
}
