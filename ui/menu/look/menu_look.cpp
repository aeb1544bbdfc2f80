// The menu's font atlas: the embedded typeface with the system fonts of the scripts it lacks
// merged in, each limited to the characters the menu can show in that script.
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "core/base/host.h"
#include "platform/plat_file.h"
#include "platform/plat_sys.h"
#include "ui/text/ui_text.h"
#include "ui/menu/rows/option_rows.h"
#include "ui/menu/look/menu_look.h"
#include "ui/menu/look/menu_look_int.h"

extern "C" const unsigned char kzv_roboto_ttf[];
extern "C" const u64 kzv_roboto_ttf_size;

namespace {

constexpr float kBasePx = 26.0f;
// The typeface's own scripts: Latin with its extensions, Cyrillic, general punctuation.
const ImWchar kRanges[] = {0x0020, 0x017F, 0x0400, 0x052F, 0x2010, 0x2027, 0};

struct CjkLang {
  const char *code;
  UiTextId name;
};
constexpr int kCjkCount = 5;
const CjkLang kCjk[kCjkCount] = {{"ja", UI_MENU_LANGNAME_JA},
                                 {"ko", UI_MENU_LANGNAME_KO},
                                 {"zh-Hans", UI_MENU_LANGNAME_ZH_HANS},
                                 {"zh-Hant", UI_MENU_LANGNAME_ZH_HANT},
                                 {"th", UI_MENU_LANGNAME_TH}};

// A system font read once for the process: the atlas borrows it on every rebuild.
struct SysFont {
  char path[512];
  char *data;
  u64 size;
  int tried;
};
SysFont g_files[kCjkCount];
ImVector<ImWchar> g_ranges[kCjkCount];
int g_range_ok[kCjkCount];
char g_font_lang[16];
int g_merged;
std::atomic<int (*)(const char *, char *, size_t)> g_font_path{nullptr};

int font_path(const char *lang, char *out, size_t cap) {
  auto fn = g_font_path.load(std::memory_order_relaxed);
  return fn ? fn(lang, out, cap) : plat_font_path(lang, out, cap);
}

// The file of a language's font, read at its first use; null when there is none.
SysFont *sys_font(int i) {
  SysFont &f = g_files[i];
  if (!f.tried) {
    f.tried = 1;
    if (font_path(kCjk[i].code, f.path, sizeof f.path)) {
      f.data = plat_file_read(f.path, &f.size);
      if (!f.data) rt_log("menu: font %s not read: %s", f.path, plat_file_read_error());
    }
  }
  return f.data ? &f : nullptr;
}

void merge(ImFontAtlas *atlas, int i, float px) {
  SysFont *f = sys_font(i);
  if (!f || !g_range_ok[i]) return;
  ImFontConfig cfg;
  cfg.MergeMode = true;
  cfg.FontDataOwnedByAtlas = false;  // kept for the next rebuild
  cfg.FontNo = menu_look_face_index(f->path, kCjk[i].code);
  atlas->AddFontFromMemoryTTF(f->data, (int)f->size, px, &cfg, g_ranges[i].Data);
}

int lang_slot(const char *lang) {
  for (int i = 0; i < kCjkCount; i++)
    if (strcmp(kCjk[i].code, lang) == 0) return i;
  return -1;
}

}  // namespace

const unsigned char *menu_look_font_data(void) { return kzv_roboto_ttf; }
size_t menu_look_font_size(void) { return (size_t)kzv_roboto_ttf_size; }

int menu_look_face_index(const char *path, const char *lang) {
  // The CJK collection holds one face per region, in this order; every other file has one face.
  static const char *const kFaces[] = {"ja", "ko", "zh-Hans", "zh-Hant"};
  const char *base = path ? strrchr(path, '/') : nullptr;
  base = base ? base + 1 : path;
  if (!base || !lang || strcmp(base, "NotoSansCJK-Regular.ttc") != 0) return 0;
  for (int i = 0; i < 4; i++)
    if (strcmp(kFaces[i], lang) == 0) return i;
  return 0;
}

void menu_look_fonts(float scale) {
  const char *lang = menu_lang();
  snprintf(g_font_lang, sizeof g_font_lang, "%s", lang);
  const float px = kBasePx * scale;
  ImFontAtlas *atlas = ImGui::GetIO().Fonts;
  atlas->Clear();
  ImFontConfig base;
  base.FontDataOwnedByAtlas = false;
  atlas->AddFontFromMemoryTTF((void *)kzv_roboto_ttf, (int)kzv_roboto_ttf_size, px, &base, kRanges);
  int merged = 0;
  for (int i = 0; i < kCjkCount; i++) {
    g_ranges[i].clear();
    g_range_ok[i] = 0;
    if (!sys_font(i)) continue;
    ImFontGlyphRangesBuilder b;
    b.AddText(ui_text_in("en", kCjk[i].name));
    if (strcmp(kCjk[i].code, lang) == 0)
      for (u32 id = 0; id < UI_TEXT_COUNT; id++) b.AddText(ui_text_in(lang, (UiTextId)id));
    b.BuildRanges(&g_ranges[i]);
    g_range_ok[i] = 1;
    merge(atlas, i, px);
    merged++;
  }
  g_merged = merged;
  rt_log("menu: font atlas at %.1f px for menu language %s, CJK glyphs from %d of %d system fonts", (double)px, lang,
         merged, kCjkCount);
}

int menu_look_fonts_stale(void) { return strcmp(g_font_lang, menu_lang()) != 0; }

ImFont *menu_look_font_at(float px) {
  ImFontAtlas *atlas = ImGui::GetIO().Fonts;
  ImFontConfig base;
  base.FontDataOwnedByAtlas = false;
  ImFont *font = atlas->AddFontFromMemoryTTF((void *)kzv_roboto_ttf, (int)kzv_roboto_ttf_size, px, &base, kRanges);
  const int i = lang_slot(g_font_lang);
  if (font && i >= 0) merge(atlas, i, px);
  return font;
}

void menu_look_test_font_path(int (*fn)(const char *lang, char *out, size_t cap)) {
  g_font_path.store(fn, std::memory_order_relaxed);
  for (SysFont &f : g_files) {
    free(f.data);
    f = SysFont{};
  }
}

int menu_look_test_merged(void) { return g_merged; }
