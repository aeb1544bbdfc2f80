// The menu look: scale, theme colours, the embedded typeface, the font atlas with its system
// fonts, the chequered band and the notice line.
#include <imgui.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/base/cfg.h"
#include "platform/posix/sys/posix_sys_int.h"
#include "tests/support/logged.h"
#include "ui/menu/look/menu_look.h"
#include "ui/menu/look/menu_look_int.h"

namespace {

// Ties an ImGui context to a scope, so that each test needing one starts fresh and frees it even
// when an ASSERT returns early. The tests steer the look code through process-wide state: settings
// written with cfg_set, and hooks for the font lookup and the notice clock. The hooks are put back
// to null at the end of the tests that set them, since later tests run in the same process. Tests
// that draw set a display size and fetch the atlas pixels before NewFrame, as no back end does it
// for them.
struct ImGuiCtx {
  ImGuiCtx() { ImGui::CreateContext(); }
  ~ImGuiCtx() { ImGui::DestroyContext(); }
};

TEST(MenuLook, ScaleFollowsTheTargetHeightWithAFloorAt720) {
  const struct {
    u32 h;
    float s;
  } cases[] = {{0, 720.f / 1080}, {480, 720.f / 1080}, {720, 720.f / 1080}, {1080, 1.f}, {2160, 2.f}, {1440, 1440.f / 1080}};
  // The scale is height / 1080 with heights under 720 counted as 720: 480 gives 0.667, 1440 gives
  // 1.333.
  for (const auto &c : cases) EXPECT_FLOAT_EQ(menu_look_scale(c.h), c.s) << c.h;
}

TEST(MenuLook, ThemeSettingPicksTheColourSet) {
  ImGuiCtx ctx;
  const struct {
    const char *theme;
    int dark, forgehall;
    // In ImGui's default packing red is the lowest byte: 0xFF3024E8 is opaque with red E8, green
    // 24 and blue 30.
    ImU32 panel, accent, backdrop;
  } cases[] = {{"dark", 1, 0, 0xFF1C1818, 0xFF3024E8, 0xAF000000},
               {"forgehall", 1, 1, 0xFF1C1818, 0xFF3024E8, 0xAF000000},
               {"light", 0, 0, 0xFFF2F0F0, 0xFFD6B000, 0x96000000}};
  for (const auto &c : cases) {
    cfg_set("KZV_MENU_THEME", c.theme);
    EXPECT_EQ(menu_theme_dark(), c.dark) << c.theme;
    EXPECT_EQ(menu_theme_forgehall(), c.forgehall) << c.theme;
    ImGuiStyle s;
    // The colours are compared after this call in each round, because they have to follow the
    // theme just set.
    menu_look_style(s);
    EXPECT_EQ(kPanel, c.panel) << c.theme;
    EXPECT_EQ(kAccent, c.accent) << c.theme;
    EXPECT_EQ(kBackdrop, c.backdrop) << c.theme;
    EXPECT_EQ(ImGui::ColorConvertFloat4ToU32(s.Colors[ImGuiCol_WindowBg]), c.panel) << c.theme;
    EXPECT_EQ(s.FrameRounding, 20.f);
    EXPECT_EQ(s.WindowPadding.x, 28.f);
  }
  // The loop ends on "light", which would otherwise stay set for the tests that follow.
  cfg_set("KZV_MENU_THEME", "forgehall");
}

TEST(MenuLook, EmbeddedTypefaceIsAWholeTrueTypeFile) {
  const unsigned char *d = menu_look_font_data();
  ASSERT_GT(menu_look_font_size(), 100000u);
  // The version tag of a font with TrueType outlines. It holds zero bytes, hence memcmp and not a
  // string compare.
  EXPECT_EQ(0, memcmp(d, "\x00\x01\x00\x00", 4));
  // The table directory's entries all lie inside the embedded bytes.
  const int n = d[4] << 8 | d[5];
  // The table count is a big-endian 16-bit number at byte 4. Asserted, because a count of 0 would
  // let the loop below pass without checking anything.
  ASSERT_GT(n, 5);
  for (int i = 0; i < n; i++) {
    // The header takes 12 bytes and each record 16, so record 2 starts at byte 44. A record's
    // offset is at its bytes 8 to 11 and its length at 12 to 15, both big-endian.
    const unsigned char *e = d + 12 + 16 * i;
    // 64 bits wide, so that the sum of two 32-bit values cannot wrap and slip under the size.
    const u64 off = (u64)e[8] << 24 | e[9] << 16 | e[10] << 8 | e[11];
    const u64 len = (u64)e[12] << 24 | e[13] << 16 | e[14] << 8 | e[15];
    EXPECT_LE(off + len, menu_look_font_size()) << i;
  }
}

TEST(MenuLook, FaceIndexChoosesTheRegionOfTheCollection) {
  const struct {
    const char *path, *lang;
    int face;
  } cases[] = {{"/f/opentype/noto/NotoSansCJK-Regular.ttc", "ja", 0},
               {"/f/opentype/noto/NotoSansCJK-Regular.ttc", "ko", 1},
               {"/f/opentype/noto/NotoSansCJK-Regular.ttc", "zh-Hans", 2},
               {"/f/opentype/noto/NotoSansCJK-Regular.ttc", "zh-Hant", 3},
               {"/f/opentype/noto/NotoSansCJK-Regular.ttc", "th", 0},
               {"/f/truetype/droid/DroidSansFallbackFull.ttf", "ko", 0},
               {"/f/truetype/wqy/wqy-microhei.ttc", "zh-Hant", 0},
               {nullptr, "ja", 0}};
  // The language matters just for the Noto CJK collection; another .ttc, a .ttf or a null path
  // gives face 0, as does a language without a face of its own there.
  for (const auto &c : cases) EXPECT_EQ(menu_look_face_index(c.path, c.lang), c.face) << c.lang;
}

// The fonts are looked for under a pinned root, so the result does not depend on the machine.
std::string g_root;
// The hook is a plain function pointer and cannot carry a captured root, so the root is a global.
int pinned(const char *lang, char *out, size_t cap) { return plat_font_path_in(g_root.c_str(), lang, out, cap); }
// Reports no font for Japanese, which brings the merged count down from 5 to 4.
int pinned_no_ja(const char *lang, char *out, size_t cap) {
  return strcmp(lang, "ja") == 0 ? 0 : plat_font_path_in(g_root.c_str(), lang, out, cap);
}

TEST(MenuLook, AtlasMergesTheSystemFontsThatExist) {
  g_root = "/usr/share/fonts";
  char probe[512];
  if (!plat_font_path_in(g_root.c_str(), "ja", probe, sizeof probe) ||
      !plat_font_path_in(g_root.c_str(), "th", probe, sizeof probe))
    GTEST_SKIP() << "the CJK and Thai test fonts are not installed";
  cfg_set("KZV_MENU_LANG", "en");
  const struct {
    int (*fn)(const char *, char *, size_t);
    int merged;
  } cases[] = {{pinned, 5}, {pinned_no_ja, 4}};
  for (const auto &c : cases) {
    ImGuiCtx ctx;
    // Set before menu_look_fonts runs, as that is the call that looks the fonts up.
    menu_look_test_font_path(c.fn);
    const std::string log = test_logged([] { menu_look_fonts(1.0f); });
    EXPECT_EQ(menu_look_test_merged(), c.merged);
    EXPECT_NE(log.find("menu: font atlas at 26.0 px for menu language en, CJK glyphs from " +
                       std::to_string(c.merged) + " of 5 system fonts"),
              std::string::npos)
        << log;
    unsigned char *px = nullptr;
    int w = 0, h = 0;
    ImGui::GetIO().Fonts->GetTexDataAsRGBA32(&px, &w, &h);
    EXPECT_NE(px, nullptr);
    EXPECT_FALSE(menu_look_fonts_stale());
  }
  // The last context is already gone here, so staleness has to come from the language remembered
  // at the build, not from the atlas.
  cfg_set("KZV_MENU_LANG", "ko");
  EXPECT_TRUE(menu_look_fonts_stale());
  cfg_set("KZV_MENU_LANG", "en");
  menu_look_test_font_path(nullptr);
}

TEST(MenuLook, ChequerBandCentresWholeCells) {
  ImGuiCtx ctx;
  ImGuiIO &io = ImGui::GetIO();
  io.DisplaySize = ImVec2(200, 100);
  unsigned char *px;
  int w, h;
  io.Fonts->GetTexDataAsRGBA32(&px, &w, &h);
  ImGui::NewFrame();
  ImDrawList *dl = ImGui::GetBackgroundDrawList();
  // Counted from here, so vertices already in the list do not matter.
  const int before = dl->VtxBuffer.Size;
  // The band is 100 wide and the cells 12: 8 whole cells take 96, and the 4 left over are split
  // into 2 on each side. It therefore runs from x 12 to 108.
  chequer_band(dl, 10, 110, 5, 12, 3, true);
  // 8 columns of two squares plus the strip, four vertices each.
  ASSERT_EQ(dl->VtxBuffer.Size - before, (8 * 2 + 1) * 4);
  // Taken after the drawing, because adding vertices can move the buffer. Squares come column by
  // column, top one first, so v[4] starts the lower square of the first column.
  const ImDrawVert *v = dl->VtxBuffer.Data + before;
  EXPECT_FLOAT_EQ(v[0].pos.x, 12.f);  // 2 pixels free at the start
  EXPECT_EQ(v[0].col, 0xFFF2EEEEu);   // first row starts near-white
  EXPECT_EQ(v[4].col, 0xFF121010u);   // the square below it near-black
  // The strip follows the 16 squares; its vertex 0 is the top left corner and its vertex 2 the
  // bottom right.
  const ImDrawVert *strip = v + 16 * 4;
  EXPECT_FLOAT_EQ(strip[0].pos.y, 5.f + 24.f);  // below the band
  EXPECT_FLOAT_EQ(strip[2].pos.x, 108.f);       // ends where the last cell ends
  ImGui::EndFrame();
}

// The time in nanoseconds, global because the clock hook is a plain function pointer.
std::atomic<u64> g_now{1000000000ull};
u64 fake_now(void) { return g_now.load(); }

TEST(MenuNotice, ShowsForItsSecondsThenExpires) {
  menu_notice_test_clock(fake_now);
  g_now = 5000000000ull;
  menu_notice("hello", 3);
  EXPECT_TRUE(menu_notice_shown());
  // One nanosecond short of the 3 seconds. The next one reaches them exactly and the notice is
  // gone, so the end is exclusive.
  g_now += 2999999999ull;
  EXPECT_TRUE(menu_notice_shown());
  g_now += 1;
  EXPECT_FALSE(menu_notice_shown());
  menu_notice("zero", 0);
  EXPECT_FALSE(menu_notice_shown());
  menu_notice_test_clock(nullptr);
}

TEST(MenuNotice, ManyThreadsPostWhileItIsDrawn) {
  ImGuiCtx ctx;
  ImGuiIO &io = ImGui::GetIO();
  io.DisplaySize = ImVec2(640, 360);
  unsigned char *px;
  int w, h;
  io.Fonts->GetTexDataAsRGBA32(&px, &w, &h);
  std::atomic<bool> stop{false};
  std::vector<std::thread> posters;
  for (int t = 0; t < 8; t++)
    posters.emplace_back([t, &stop] {
      // Long and short texts alternate, so a draw that mixed two posts would meet very different
      // lengths.
      std::string long_text(300, (char)('a' + t));
      // The first post comes whatever the drawing did meanwhile: a slow thread start on a loaded
      // machine must not leave the run without any notice.
      for (int i = 0; i < 500 && (i == 0 || !stop); i++) menu_notice(i % 2 ? long_text.c_str() : "short", 5);
    });
  for (int f = 0; f < 50; f++) {
    ImGui::NewFrame();
    menu_notice_draw(640, 1);
    ImGui::Render();
  }
  stop = true;
  for (auto &t : posters) t.join();
  // Runs on the real clock: the last post must be under 5 seconds old here.
  EXPECT_TRUE(menu_notice_shown());
  ImGui::NewFrame();
  menu_notice_draw(640, 1);
  ImGui::Render();
  EXPECT_GT(ImGui::GetDrawData()->TotalVtxCount, 0);
}

}  // namespace
