// System fonts for the scripts that the built-in typeface lacks.
#include <sys/stat.h>

#include <cstring>

#include "platform/plat_sys.h"
#include "platform/posix/sys/posix_sys_int.h"

namespace {

// Per language, the font files of the distribution's font packages that cover its script, in
// the order tried, relative to the system font folder. The CJK collection's first face is the
// Japanese one, but every face of it covers all four CJK scripts.
struct FontRow {
  const char *lang;
  const char *files[4];
};

const FontRow kFonts[] = {
    {"ja",
     {"opentype/noto/NotoSansCJK-Regular.ttc", "opentype/ipafont-gothic/ipag.ttf",
      "truetype/droid/DroidSansFallbackFull.ttf"}},
    {"ko",
     {"opentype/noto/NotoSansCJK-Regular.ttc", "truetype/nanum/NanumGothic.ttf",
      "truetype/droid/DroidSansFallbackFull.ttf"}},
    {"zh-Hans",
     {"opentype/noto/NotoSansCJK-Regular.ttc", "truetype/wqy/wqy-microhei.ttc",
      "truetype/wqy/wqy-zenhei.ttc", "truetype/droid/DroidSansFallbackFull.ttf"}},
    {"zh-Hant",
     {"opentype/noto/NotoSansCJK-Regular.ttc", "truetype/wqy/wqy-microhei.ttc",
      "truetype/wqy/wqy-zenhei.ttc", "truetype/droid/DroidSansFallbackFull.ttf"}},
    {"th",
     {"truetype/noto/NotoSansThai-Regular.ttf", "truetype/tlwg/Loma.ttf",
      "truetype/tlwg/Garuda.ttf"}},
};

}  // namespace

int plat_font_path_in(const char *root, const char *lang, char *out, size_t cap) {
  if (!root || !lang || !out) return 0;
  for (const FontRow &row : kFonts) {
    if (strcmp(row.lang, lang) != 0) continue;
    for (const char *file : row.files) {
      if (!file) break;
      char path[4096];
      int n = snprintf(path, sizeof path, "%s/%s", root, file);
      struct stat st;
      if (n < 0 || (size_t)n >= sizeof path || stat(path, &st) != 0 || S_ISDIR(st.st_mode)) continue;
      if ((size_t)n >= cap) return 0;
      memcpy(out, path, (size_t)n + 1);
      return 1;
    }
    return 0;
  }
  return 0;
}

int plat_font_path(const char *lang, char *out, size_t cap) {
  return plat_font_path_in("/usr/share/fonts", lang, out, cap);
}
