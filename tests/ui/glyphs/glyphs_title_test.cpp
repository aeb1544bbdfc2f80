// The button sheet as a game makes it: the sheet title's guest code writes its stand-in for the
// sheet through WriteTexels and copies from it every frame; booted as the program boots it (the
// Vulkan back end, validated), the texture upload takes it for the sheet, and at the game's exit
// its image holds the icons of the chosen kind, or the game's own art for the console's kind.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/boot/ldr.h"
#include "core/boot/rt_entry.h"
#include "gfx/qgx/api/qgx_obj.h"
#include "gfx/vk/replay/vk_backend.h"
#include "gfx/vk/tex/texels/vk_tex_texels.h"
#include "tests/support/child.h"
#include "tests/support/title_child.h"
#include "tests/title/gen/title_sheet.h"
#include "tests/ui/glyphs/sheet_art.h"
#include "ui/glyphs/glyphs.h"
#include "ui/glyphs/glyphs_int.h"

namespace {

constexpr u32 kRow = TITLE_SHEET_SIDE * 4;

struct Kind {
  const char *word;  // KZV_BUTTON_ICONS
  bool redrawn;      // icons of our own, else the game's art
};

void PrintTo(const Kind &k, std::ostream *os) { *os << k.word; }

bool g_redrawn;

// At the game's ExitProcess, in the child: the sheet's image against the art, redrawn as the
// icon drawing redraws it when the kind has icons of our own.
void check_at_exit(void) {
  replay_drain(DR_FINISH);
  vk_present_drain();
  const u64 records = ldr_symbol("kzt_vkframe_tex");
  EXPECT_NE(records, 0u);
  if (records) {
    tex_t *t = reinterpret_cast<tex_t *>(records + 128 * (u64)TITLE_SHEET_TEX_INDEX);
    std::vector<u8> got((size_t)kRow * TITLE_SHEET_SIDE, 0xCD);
    QGXcopyRegion region{};
    region.width = region.height = (i32)TITLE_SHEET_SIDE;
    region.depth = 1;
    EXPECT_EQ(vk_texture_read_image(t, nullptr, &region, got.data(), kRow, (i64)got.size()), 1);
    const std::vector<u8> art = glyph_test_sheet();
    std::vector<u8> want = art;
    if (g_redrawn)
      EXPECT_EQ(glyphs_apply(0x100000, 37, TITLE_SHEET_SIDE, TITLE_SHEET_SIDE, want.data(), kRow), 1);
    size_t off = 0;
    while (off < got.size() && got[off] == want[off]) off++;
    EXPECT_EQ(off, got.size()) << "the image differs first at texel " << off / 4;
    EXPECT_EQ(got != art, g_redrawn) << "icons drawn over the art";
    printf("sheet title: image read back, %s\n", g_redrawn ? "redrawn" : "the game's art");
  }
  fflush(stdout);
  _exit(::testing::Test::HasFailure() ? 1 : 0);
}

class SheetTitle : public ::testing::TestWithParam<Kind> {};

TEST_P(SheetTitle, TheSheetsImageHoldsTheIconsOfTheKind) {
#if defined(__has_feature) && __has_feature(address_sanitizer)
  GTEST_SKIP() << "the program cannot reserve guest memory under the address sanitizer";
#endif
  const Kind kind = GetParam();
  const std::string dir = test_dir(std::string("sheet_title_") + kind.word);
  const ChildResult r = run_in_child([&] {
    alarm(600);
    child_title_env(KZV_TITLE_SHEET_DIR, dir);
    child_setting(std::string("KZV_BUTTON_ICONS=") + kind.word);
    const std::vector<u8> art = glyph_test_sheet();
    glyphs_test_accept(glyphs_sheet_hash(art.data(), kRow));
    g_redrawn = kind.redrawn;
    rt_on_exit(check_at_exit);
    char arg0[] = "kzv";
    char *argv[] = {arg0, nullptr};
    rt_main(1, argv);
    printf("the program returned instead of ending through the game\n");
    fflush(stdout);
    _exit(3);
  });
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_NE(r.output.find("sheet title: image read back"), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("vk validation error"), std::string::npos) << r.output;
}

INSTANTIATE_TEST_SUITE_P(Kinds, SheetTitle,
                         ::testing::Values(Kind{"veltrix", false}, Kind{"xbox", true}, Kind{"playstation", true},
                                           Kind{"keyboard", true}),
                         [](const ::testing::TestParamInfo<Kind> &i) { return std::string(i.param.word); });

}  // namespace
