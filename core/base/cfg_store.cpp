// The settings store: reading kzv.ini, the readers and the writers of stored values.
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/base/cfg_internal.h"
#include "core/base/host.h"
#include "platform/plat_file.h"

CfgStore cfg_store = {.profile = -1, .save_ok = 1};

namespace {

CfgStore &S = cfg_store;

// Handheld-device values, used only for keys that neither the environment nor the file sets.
struct DeckDefault {
  const char *key;
  const char *value;
};
const DeckDefault DECK[] = {
    {"FULLSCREEN", "1"},
    {"WINDOW_SIZE", "1280x800"},
    {"VK_PRESENT", "fifo"},
    {"RESOLUTION", "720"},
};

inline char upper(char c) { return c >= 'a' && c <= 'z' ? (char)(c - 'a' + 'A') : c; }

// key (stored, upper case) equals text ignoring the case of text.
inline bool key_eq(const char *key, const char *text) {
  for (;; key++, text++) {
    if (*key != upper(*text)) return false;
    if (!*key) return true;
  }
}

const char *deck_value(const char *key) {
  for (const DeckDefault &d : DECK)
    if (key_eq(d.key, key)) return d.value;
  return nullptr;
}

// Upper-cased copy of at most CFG_KEY_MAX characters of text into out.
void key_copy(const char *text, char *out) {
  size_t n = 0;
  for (; n < CFG_KEY_MAX && text[n]; n++) out[n] = upper(text[n]);
  out[n] = 0;
}

bool key_chars_ok(const char *key) {
  if (!*key) return false;
  for (const char *p = key; *p; p++)
    if (!((*p >= 'A' && *p <= 'Z') || (*p >= '0' && *p <= '9') || *p == '_')) return false;
  return true;
}

const CfgMeta *row_or_fatal(const char *name) {
  const CfgMeta *m = cfg_meta(name);
  if (!m) rt_fatal("cfg: %s has no row in the settings table", name);
  return m;
}

// Appends an entry; false when the store is full. Called by one writer at a time.
bool append(const char *key, char *value, i32 dirty, i32 removed) {
  i32 n = S.n_entries.load(std::memory_order_relaxed);
  if (n >= CFG_MAX_ENTRIES) return false;
  CfgEntry &e = S.entries[n];
  // A slot given up by a failed game-folder choice: a reader may still hold its texts.
  cfg_retire(e.key);
  cfg_retire(e.value.load(std::memory_order_relaxed));
  e.key = cfg_strdup(key);
  e.value.store(value, std::memory_order_relaxed);
  e.dirty = dirty;
  e.removed = removed;
  S.n_entries.store(n + 1, std::memory_order_release);
  return true;
}

bool blank(char c) { return c == ' ' || c == '\t'; }
bool blank_or_cr(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// One key = value pair of the file (the key as written, the value trimmed).
void add(char *key, char *value, int line) {
  key = norm_key(key);
  if (!*key) return;
  size_t vn = strlen(value);
  if (vn > 1 && value[0] == '"' && value[vn - 1] == '"') {
    value[vn - 1] = 0;
    value++;
  }
  if (!cfg_is_known(key)) rt_log("cfg: kzv.ini line %d: unknown key '%s'", line, key);
  if (!*value) return;
  cfg_add_stored(key, value);
}

void parse_line(char *p, char *end, int line) {
  while (p < end && blank(*p)) p++;
  while (end > p && blank_or_cr(end[-1])) end--;
  *end = 0;
  if (p == end || *p == '#' || *p == ';' || *p == '[') return;
  char *eq = strchr(p, '=');
  if (!eq) {
    rt_log("cfg: kzv.ini line %d: no '=' in '%s'", line, p);
    return;
  }
  char *ke = eq;
  while (ke > p && blank_or_cr(ke[-1])) ke--;
  *ke = 0;
  char *v = eq + 1;
  while (blank(*v)) v++;
  add(p, v, line);
}

// Texts that readers may still hold, kept until the next cfg_load.
struct Retired {
  Retired *next;
  char *text;
};
Retired *retired;

}  // namespace

void cfg_retire(char *text) {
  if (!text) return;
  Retired *r = (Retired *)malloc(sizeof *r);
  if (!r) rt_fatal("cfg: out of memory");
  *r = {retired, text};
  retired = r;
}

char *cfg_strdup(const char *text) {
  char *s = strdup(text);
  if (!s) rt_fatal("cfg: out of memory");
  return s;
}

CfgEntry *cfg_find(const char *key) {
  i32 n = S.n_entries.load(std::memory_order_acquire);
  for (i32 i = 0; i < n; i++)
    if (strcmp(S.entries[i].key, key) == 0) return &S.entries[i];
  return nullptr;
}

void cfg_add_stored(const char *key, const char *value) {
  if (CfgEntry *e = cfg_find(key)) {
    free(e->value.exchange(cfg_strdup(value), std::memory_order_acq_rel));
    return;
  }
  append(key, cfg_strdup(value), 0, 0);
}

int cfg_load(const char *path) {
  S.n_entries.store(0, std::memory_order_release);
  for (CfgEntry &e : S.entries) {
    free(e.key);
    free(e.value.exchange(nullptr));
    e.key = nullptr;
  }
  while (Retired *r = retired) {
    retired = r->next;
    free(r->text);
    free(r);
  }
  u64 size = 0;
  char *text = plat_file_read(path, &size);
  if (!text) return 0;
  char *p = text, *end = text + size;
  if (size >= 3 && memcmp(p, "\xEF\xBB\xBF", 3) == 0) p += 3;
  for (int line = 1; p < end; line++) {
    char *nl = (char *)memchr(p, '\n', (size_t)(end - p));
    char *le = nl ? nl : end;
    parse_line(p, le, line);
    p = nl ? nl + 1 : end;
  }
  free(text);
  return 1;
}

const char *cfg_get(const char *name) {
  if (!name) return nullptr;
  if (const char *env = getenv(name)) return env;
  if (name[0] != 'K' || name[1] != 'Z' || name[2] != 'V' || name[3] != '_') return nullptr;
  const char *key = name + 4;
  char first = upper(key[0]);
  i32 n = S.n_entries.load(std::memory_order_acquire);
  for (i32 i = 0; i < n; i++) {
    const CfgEntry &e = S.entries[i];
    if (e.key[0] != first || !key_eq(e.key, key)) continue;
    if (const char *v = e.value.load(std::memory_order_acquire)) return v;
    break;
  }
  const char *deck = deck_value(key);
  return deck && cfg_profile() == 1 ? deck : nullptr;
}

const char *cfg_value(const char *name) {
  const CfgMeta *m = row_or_fatal(name);
  const char *v = cfg_get(name);
  return v && *v ? v : m->def;
}

int cfg_bool(const char *name) { return strcmp(cfg_value(name), "0") != 0; }

int cfg_int(const char *name) {
  const CfgMeta *m = row_or_fatal(name);
  const char *v = cfg_get(name);
  if (v && *v) {
    char *end;
    errno = 0;
    long long x = strtoll(v, &end, 10);
    if (!*end && errno == 0 && x >= INT_MIN && x <= INT_MAX) return (int)x;
  }
  return (int)strtod(m->def, nullptr);
}

double cfg_double(const char *name) {
  const CfgMeta *m = row_or_fatal(name);
  const char *v = cfg_get(name);
  if (v && *v) {
    char *end;
    double x = strtod(v, &end);
    if (!*end && !std::isnan(x)) return x;
  }
  return strtod(m->def, nullptr);
}

void cfg_set_locked(const char *name, const char *value) {
  if (!name || !value || strncmp(name, "KZV_", 4) != 0) return;
  char key[CFG_KEY_MAX + 1];
  key_copy(name + 4, key);
  // Whatever is stored here may be written back as "key = value": a key that line_key
  // would not read back, or a value with a line break, would add lines and keys to kzv.ini.
  if (!key_chars_ok(key)) {
    rt_log("cfg: refusing to set '%s': a key is letters, digits and '_'", name);
    return;
  }
  if (strpbrk(value, "\r\n")) {
    rt_log("cfg: refusing a value for %s: it holds a line break", name);
    return;
  }
  if (CfgEntry *e = cfg_find(key)) {
    const char *old = e->value.load(std::memory_order_relaxed);
    if (!old || strcmp(old, value) != 0) {
      // The old text stays valid: a reader may still hold it.
      cfg_retire(e->value.exchange(cfg_strdup(value), std::memory_order_acq_rel));
      e->dirty = 1;
    }
    e->removed = 0;
  } else {
    char *v = cfg_strdup(value);
    if (!append(key, v, 1, 0)) free(v);
  }
  S.version.fetch_add(1);
}

void cfg_set(const char *name, const char *value) {
  plat_mutex_lock(&S.set_lock);
  cfg_set_locked(name, value);
  plat_mutex_unlock(&S.set_lock);
}

int cfg_reset(const char *const *keys, int n) {
  int count = 0;
  plat_mutex_lock(&S.set_lock);
  for (int i = 0; i < n; i++) {
    if (!keys || !keys[i]) continue;
    char buf[CFG_KEY_MAX + 1];
    key_copy(keys[i], buf);
    const char *key = norm_key(buf);
    if (!*key) continue;
    char env[CFG_KEY_MAX + 5];
    snprintf(env, sizeof env, "KZV_%s", key);
    if (getenv(env)) continue;
    CfgEntry *e = cfg_find(key);
    if (!e) {
      append(key, nullptr, 0, 1);
    } else if (e->value.load(std::memory_order_relaxed)) {
      cfg_retire(e->value.exchange(nullptr, std::memory_order_acq_rel));
      e->dirty = 0;
      e->removed = 1;
      count++;
    } else {
      e->removed = 1;
    }
  }
  if (count) S.version.fetch_add(1);
  plat_mutex_unlock(&S.set_lock);
  return count;
}

u32 cfg_version(void) { return S.version.load(); }

int cfg_from_env(const char *name) { return name && getenv(name) ? 1 : 0; }

void cfg_each_active(CfgEachFn fn, void *ctx) {
  i32 n = S.n_entries.load(std::memory_order_acquire);
  for (i32 i = 0; i < n; i++)
    if (const char *v = S.entries[i].value.load(std::memory_order_acquire))
      fn(S.entries[i].key, v, 0, ctx);
  for (const char *key : cfg_known) {
    char env[CFG_KEY_MAX + 5];
    snprintf(env, sizeof env, "KZV_%s", key);
    if (const char *v = getenv(env)) fn(key, v, 1, ctx);
  }
}

int cfg_last_save_ok(void) { return S.save_ok.load(); }
