// The user's interface language and regional-format locale, from the locale environment.
#include <cstdlib>
#include <cstring>

#include "platform/plat_sys.h"
#include "platform/posix/sys/posix_sys_int.h"

int plat_locale_tag(const char *posix, char *out, size_t cap) {
  if (!posix) return 0;
  // language[_territory][.codeset][@modifier]
  size_t lang = strcspn(posix, "_.@");
  const char *rest = posix + lang;
  const char *region = "";
  size_t region_n = 0;
  if (*rest == '_') {
    region = rest + 1;
    region_n = strcspn(region, ".@");
    rest = region + region_n;
  }
  const char *mod = strchr(rest, '@');
  const char *script = nullptr;
  if (mod && strncmp(mod + 1, "latin", 5) == 0 && strcspn(mod + 6, ".") == 0) script = "Latn";
  if (mod && strncmp(mod + 1, "cyrillic", 8) == 0 && strcspn(mod + 9, ".") == 0) script = "Cyrl";
  if (lang == 0 || lang > 8) return 0;
  if ((lang == 1 && posix[0] == 'C') || (lang == 5 && strncmp(posix, "POSIX", 5) == 0)) return 0;
  for (size_t i = 0; i < lang; i++) {
    char c = posix[i];
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return 0;
  }
  for (size_t i = 0; i < region_n; i++) {
    char c = region[i];
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return 0;
  }
  int n = snprintf(out, cap, "%.*s%s%s%s%.*s", (int)lang, posix, script ? "-" : "",
                   script ? script : "", region_n ? "-" : "", (int)region_n, region);
  if (n < 0 || (size_t)n >= cap) {
    if (cap) out[0] = 0;
    return 0;
  }
  return 1;
}

namespace {

// The locale name that the C library uses for a category: LC_ALL, the category's own variable,
// then LANG, the first that is set and not empty.
const char *category_locale(const char *category) {
  const char *names[] = {"LC_ALL", category, "LANG"};
  for (const char *name : names) {
    const char *v = getenv(name);
    if (v && v[0]) return v;
  }
  return nullptr;
}

struct Text {
  char s[88];
};

Text ui_language(void) {
  Text t = {};
  const char *messages = category_locale("LC_MESSAGES");
  if (!plat_locale_tag(messages, t.s, 85)) return Text{};
  // The list of preferred message languages counts only when messages are not in the C locale.
  const char *list = getenv("LANGUAGE");
  if (list && list[0]) {
    char first[85];
    size_t n = strcspn(list, ":");
    if (n < sizeof first) {
      memcpy(first, list, n);
      first[n] = 0;
      Text l = {};
      if (plat_locale_tag(first, l.s, 85)) return l;
    }
  }
  return t;
}

Text user_locale(void) {
  Text t = {};
  if (!plat_locale_tag(category_locale("LC_TIME"), t.s, 85)) return Text{};
  return t;
}

}  // namespace

const char *plat_ui_language(void) {
  static const Text t = ui_language();
  return t.s;
}

const char *plat_user_locale(void) {
  static const Text t = user_locale();
  return t.s;
}
