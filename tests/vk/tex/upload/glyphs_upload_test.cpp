// The button sheet's redraw through the texture upload: a 1024 x 1024 RGBA8 texture whose
// picture is taken for the sheet reaches the image redrawn, a change of icons is due at the next
// check after 100 ms, and the redraw uploads it again with the new icons.
#include <gtest/gtest.h>

#include <vector>

#include "core/base/cfg.h"
#include "gfx/qgx/tex/qgx_tex.h"
#include "gfx/vk/device/vk_hooks.h"
#include "gfx/vk/tex/upload/vk_tex_upload.h"
#include "input/input_bind.h"
#include "platform/plat_clock.h"
#include "tests/support/child.h"
#include "tests/vk/tex/upload/texup_world.h"
#include "ui/glyphs/glyphs_install.h"
#include "ui/glyphs/glyphs_int.h"

namespace {

class UploadGlyphs : public TexUpWorld {
 protected:
  void SetUp() override {
    TexUpWorld::SetUp();
    saved = vk_hooks;
    cfg_load((test_dir("upload-glyphs") + "/none.ini").c_str());
    cfg_set("KZV_INPUT", "none");
    input_map_reset();
    glyphs_test_reset();
  }
  // The registry's own entry of the texture, linked at its address as the game's textures are
  // (the redraw finds the sheet's entries by address).
  Tex *linked(const tex_t &t) {
    tex_lock_enter();
    Tex *e = entry_of(&t);
    tex_lock_leave();
    if (e) made.push_back(e);
    return e;
  }
  // The device with the sheet's redraw in the upload hooks (up() starts from the defaults).
  void up_with_glyphs() {
    up();
    glyphs_install();
  }
  void TearDown() override {
    vk_hooks = saved;
    glyphs_test_accept(0);
    glyphs_test_reset();
    TexUpWorld::TearDown();
  }
  // What the sheet code makes of the picture with these icons.
  static std::vector<u8> redrawn(std::vector<u8> px, const char *icons) {
    cfg_set("KZV_BUTTON_ICONS", icons);
    EXPECT_EQ(glyphs_apply(1, QGX_FORMAT_RGBA8, 1024, 1024, px.data(), 4096), 1);
    return px;
  }
  VkHooks saved;
};

TEST_F(UploadGlyphs, TheSheetReachesTheImageRedrawnAndIsRedrawnWhenTheIconsChange) {
  up_with_glyphs();
  const tex_t t = stored(QGX_TEXTURE_TARGET_2D, QGX_FORMAT_RGBA8, 1024, 1024, 1, 1);
  Tex *e = linked(t);
  ASSERT_NE(e, nullptr);
  const std::vector<u8> game = deswizzled(t, 0, 0);
  ASSERT_EQ(game.size(), 4u << 20);
  cfg_set("KZV_BUTTON_ICONS", "xbox");
  EXPECT_EQ(vk_glyphs_due(), 0);  // nothing known yet
  glyphs_test_accept(glyphs_sheet_hash(game.data(), 4096));
  fresh(e);
  const std::vector<u8> xbox = redrawn(game, "xbox");
  ASSERT_NE(xbox, game);
  EXPECT_EQ(read_level(e, 0, 0, game.size()), xbox);

  EXPECT_EQ(vk_glyphs_due(), 0);  // the same icons
  cfg_set("KZV_BUTTON_ICONS", "playstation");
  EXPECT_EQ(vk_glyphs_due(), 0);  // checked less than 100 ms ago
  plat_sleep_ms(110);
  ASSERT_EQ(vk_glyphs_due(), 1);
  vk_glyphs_redo();
  settle();
  EXPECT_EQ(read_level(e, 0, 0, game.size()), redrawn(game, "playstation"));
  plat_sleep_ms(110);
  EXPECT_EQ(vk_glyphs_due(), 0);  // the redraw took the new value

  cfg_set("KZV_BUTTON_ICONS", "veltrix");
  plat_sleep_ms(110);
  ASSERT_EQ(vk_glyphs_due(), 1);
  vk_glyphs_redo();
  settle();
  EXPECT_EQ(read_level(e, 0, 0, game.size()), game);
}

TEST_F(UploadGlyphs, OtherTexturesNeverMakeTheSheetDue) {
  up_with_glyphs();
  const tex_t t = stored(QGX_TEXTURE_TARGET_2D, QGX_FORMAT_RGBA8, 1024, 1024, 1, 1);
  Tex *e = linked(t);
  ASSERT_NE(e, nullptr);
  const std::vector<u8> game = deswizzled(t, 0, 0);
  fresh(e);
  EXPECT_EQ(read_level(e, 0, 0, game.size()), game);
  cfg_set("KZV_BUTTON_ICONS", "keyboard");
  plat_sleep_ms(110);
  EXPECT_EQ(vk_glyphs_due(), 0);
}

}  // namespace
