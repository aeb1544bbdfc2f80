// Texture images on the software driver with validation on: textures described by hand, made
// through create_tex under the registry lock, read back through the upload batch, and destroyed
// at the end of the test.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "gfx/qgx/api/qgx_obj.h"
#include "gfx/vk/device/vk_device.h"
#include "gfx/vk/tex/image/tex_image_int.h"

struct ImageSetting {
  const char *name;
  const char *value;  // null: unset
};

class ImageWorld : public ::testing::Test {
 public:
  // A texture record for a description at a storage address.
  static tex_t texture(i32 target, i32 format, u32 w, u32 h, u32 depth, u32 levels, u64 mem = 0, i32 samples = 0);

 protected:
  // Settings read at device creation go in before it: tests that need them call up() themselves.
  void SetUp() override;
  void TearDown() override;
  // Sets the settings (removed after the test) and forgets what image creation read.
  void settings(std::initializer_list<ImageSetting> list);
  // Brings the device up with the image hooks installed.
  void up(void);

  // create_tex under the lock; the entry is destroyed at the end of the test unless dropped.
  Tex *make(const tex_t &t, int defer_init = 0);
  // Destroys an entry now (deferred destruction, then collected).
  void drop(Tex *e);
  // Puts an entry on the released list.
  static void release(Tex *e);
  // The bytes of level 0, layer 0 of a colour image, after everything sent so far.
  std::vector<u8> read_back(const Tex *e, u64 bytes);
  // Waits for the upload batch and destroys what the GPU has passed.
  static void settle(void);

  VkCtx *c = nullptr;
  std::vector<Tex *> made;
  std::vector<std::string> set_;
  i64 errors_before_ = 0;
};

// The stderr of fn.
std::string image_logged(void (*fn)(void *), void *arg);
int count_of(const std::string &text, const std::string &part);
