// The language choice: a locale tag mapped onto the console's language codes, and the languages
// the game does not have itself, whose texts come from an overlay on a base language.
#include <atomic>
#include <cstdio>
#include <cstring>

#include "core/base/cfg.h"
#include "core/base/host.h"
#include "platform/plat_sys.h"
#include "sdk/fs/romfs.h"
#include "sdk/ov/ov_int.h"
#include "sdk/ov/ov_oe.h"

namespace {

constexpr size_t kTagMax = 84;  // characters of a locale tag

std::atomic<int (*)(const char *)> language_probe{nullptr};

int has_language(const char *lang) {
  int (*fn)(const char *) = language_probe.load(std::memory_order_acquire);
  return fn ? fn(lang) : romfs_has_language(lang);
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? (char)(c - 'A' + 'a') : c; }
char upper(char c) { return c >= 'a' && c <= 'z' ? (char)(c - 'a' + 'A') : c; }
bool letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool digit(char c) { return c >= '0' && c <= '9'; }

// The parts of a tag that the mapping looks at.
struct Tag {
  char lang[8] = "";    // lower case, 1 to 7 characters, or empty
  char region[4] = "";  // two upper-case letters or three characters from a digit, or empty
  char script[5] = "";  // the first script subtag, title case, or empty
};

Tag parse(const char *tag) {
  Tag t;
  int index = 0;
  for (const char *p = tag; p && *p; ++index) {
    size_t n = strcspn(p, "-_");
    if (index == 0 && n >= 1 && n <= 7) {
      for (size_t i = 0; i < n; ++i) t.lang[i] = lower(p[i]);
      t.lang[n] = 0;
    } else if (index > 0 && n == 2 && letter(p[0]) && letter(p[1])) {
      t.region[0] = upper(p[0]);
      t.region[1] = upper(p[1]);
      t.region[2] = 0;
    } else if (index > 0 && n == 3 && digit(p[0])) {
      memcpy(t.region, p, 3);
      t.region[3] = 0;
    } else if (index > 0 && n == 4 && !t.script[0]) {
      t.script[0] = upper(p[0]);
      for (int i = 1; i < 4; ++i) t.script[i] = lower(p[i]);
      t.script[4] = 0;
    }
    p += n;
    if (*p) ++p;
  }
  return t;
}

bool is(const char *a, const char *b) { return strcmp(a, b) == 0; }

// The two-letter code of a language served as an overlay on another one, else NULL.
const char *rebuilt(const char *code) {
  static const char *const kRebuilt[] = {"ca", "eu", "gl"};
  for (const char *r : kRebuilt)
    if (is(code, r)) return r;
  return nullptr;
}

}  // namespace

void ov_set_language_probe(int (*fn)(const char *lang)) {
  language_probe.store(fn, std::memory_order_release);
}

const char *corvel_language(const char *tag) {
  Tag t = parse(tag);
  const char *l = t.lang, *r = t.region;
  static const char *const kSame[] = {"ja", "de", "it", "nl", "ru", "ko"};
  for (const char *s : kSame)
    if (is(l, s)) return s;
  if (is(l, "pt")) return is(r, "BR") ? "pt-BR" : "pt";
  if (is(l, "fr")) return is(r, "CA") ? "fr-CA" : "fr";
  if (is(l, "es")) return !r[0] || is(r, "ES") ? "es" : "es-419";
  if (rebuilt(l)) return "es";
  if (is(l, "pl")) return has_language("pl") ? "pl" : "en-US";
  if (is(l, "th")) return has_language("th") ? "th" : "en-US";
  if (is(l, "zh"))
    return is(t.script, "Hant") || is(r, "TW") || is(r, "HK") || is(r, "MO") ? "zh-Hant" : "zh-Hans";
  if (is(l, "en") && (is(r, "GB") || is(r, "IE") || is(r, "AU") || is(r, "NZ"))) return "en-GB";
  return "en-US";
}

const char *locale_tag(char *buf) {
  const char *start = cfg_get("KZV_LOCALE");
  if (!start || !*start) start = plat_user_locale();
  if (!start || !*start) start = "en-US";
  snprintf(buf, kTagMax + 1, "%s", start);
  const char *menu = cfg_get("KZV_MENU_LANG");
  if (menu && *menu) {
    bool replace = is(menu, "en") ? strncmp(buf, "en", 2) != 0 : !is(corvel_language(menu), "en-US");
    if (replace) snprintf(buf, kTagMax + 1, "%s", menu);
  }
  return buf;
}

const char *ov_text_language(void) {
  const char *lang = cfg_get("KZV_LANG");
  if (lang && *lang) return rebuilt(lang);
  char tag[kTagMax + 1];
  locale_tag(tag);
  if (strlen(tag) < 2 || (tag[2] && tag[2] != '-' && tag[2] != '_')) return nullptr;
  char two[3] = {lower(tag[0]), lower(tag[1]), 0};
  return rebuilt(two);
}

const char *ov_language(void) {
  static const char *const kCodes[] = {"ja", "en-US", "fr",    "de",     "it",      "es",      "zh-CN",
                                       "ko", "nl",    "pt",    "ru",     "zh-TW",   "en-GB",   "fr-CA",
                                       "es-419", "zh-Hans", "zh-Hant", "pt-BR", "pl", "th"};
  const char *lang = cfg_get("KZV_LANG");
  if (!lang || !*lang) {
    char tag[kTagMax + 1];
    return corvel_language(locale_tag(tag));
  }
  if (rebuilt(lang)) return "es";
  for (const char *code : kCodes)
    if (is(lang, code)) return code;
  rt_fatal("KZV_LANG '%s' is not a Corvel language code", lang);
}
