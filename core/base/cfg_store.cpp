// The settings store: reading kzv.ini, the readers and the writers of stored values.
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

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

u32 hash_of(const char *text) {
  u32 h = 2166136261u;
  for (; *text; text++) h = (h ^ (unsigned char)upper(*text)) * 16777619u;
  return h;
}

void index_put(CfgIndex *x, i32 i) {
  u32 h = hash_of(cfg_entry(i)->key) & x->mask;
  while (x->slot[h].load(std::memory_order_relaxed)) h = (h + 1) & x->mask;
  x->slot[h].store(i + 1, std::memory_order_release);
}

// Makes room in the index for `want` entries: a new, larger copy holding the first `have`
// entries is published; readers still walking the old one find what it held.
void index_reserve(i32 have, i32 want) {
  CfgIndex *old = S.index.load(std::memory_order_relaxed);
  u64 slots = old ? (u64)old->mask + 1 : 0;
  if ((u64)want * 2 <= slots) return;
  if (!slots) slots = 1024;
  while (slots < (u64)want * 2) slots *= 2;
  CfgIndex *x = new (std::nothrow) CfgIndex;
  std::atomic<i32> *slot = new (std::nothrow) std::atomic<i32>[slots]();
  if (!x || !slot) rt_fatal("cfg: out of memory");
  *x = {(u32)(slots - 1), slot, old};
  for (i32 i = 0; i < have; i++) index_put(x, i);
  S.index.store(x, std::memory_order_release);
}

// The block and offset of entry i.
inline int block_of(i32 i, i32 *offset) {
  if (i < CFG_BLOCK0) {
    *offset = i;
    return 0;
  }
  int b = 32 - __builtin_clz((u32)i / CFG_BLOCK0);  // (i / CFG_BLOCK0) in [2^(b-1), 2^b)
  *offset = i - (CFG_BLOCK0 << (b - 1));
  return b;
}

i32 block_size(int b) { return b == 0 ? CFG_BLOCK0 : CFG_BLOCK0 << (b - 1); }

// Appends an entry; the store grows as needed. Called by one writer at a time.
void append(const char *key, char *value, i32 dirty, i32 removed) {
  i32 n = S.n_entries.load(std::memory_order_relaxed);
  if (n == INT32_MAX) rt_fatal("cfg: too many settings");
  i32 offset;
  int b = block_of(n, &offset);
  CfgEntry *block = S.block[b].load(std::memory_order_relaxed);
  if (!block) {
    block = new (std::nothrow) CfgEntry[block_size(b)]();
    if (!block) rt_fatal("cfg: out of memory");
    S.block[b].store(block, std::memory_order_release);
  }
  index_reserve(n, n + 1);
  CfgEntry &e = block[offset];
  e.key = cfg_strdup(key);
  e.value.store(value, std::memory_order_relaxed);
  e.dirty = dirty;
  e.removed = removed;
  index_put(S.index.load(std::memory_order_relaxed), n);
  S.n_entries.store(n + 1, std::memory_order_release);
}

bool blank(char c) { return c == ' ' || c == '\t'; }
bool blank_or_cr(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// What one cfg_load has seen so far.
struct LoadState {
  int unknown_logged, unknown_more;  // unknown keys named in the log, and the rest
  int no_eq_logged, no_eq_more;      // lines without '=' likewise
  bool too_many;                     // more distinct keys than a settings file may hold
};
LoadState load_state;
const char *load_why = "";
bool load_missing;

// One key = value pair of the file (the key as written, the value trimmed).
void add(char *key, char *value, int line) {
  key = norm_key(key);
  if (!*key) return;
  size_t vn = strlen(value);
  if (vn > 1 && value[0] == '"' && value[vn - 1] == '"') {
    value[vn - 1] = 0;
    value++;
  }
  CfgEntry *e = cfg_find(key);
  // Each unknown key once, and only so many: a file of generated keys must not flood the log.
  if (!e && !cfg_is_known(key)) {
    if (load_state.unknown_logged < CFG_FILE_NOTES_MAX) {
      load_state.unknown_logged++;
      rt_log("cfg: kzv.ini line %d: unknown key '%s'", line, key);
    } else {
      load_state.unknown_more++;
    }
  }
  if (!*value) return;
  if (e) {
    free(e->value.exchange(cfg_strdup(value), std::memory_order_acq_rel));
    return;
  }
  if (S.n_entries.load(std::memory_order_relaxed) >= CFG_FILE_KEYS_MAX) {
    load_state.too_many = true;
    return;
  }
  append(key, cfg_strdup(value), 0, 0);
}

void parse_line(char *p, char *end, int line) {
  while (p < end && blank(*p)) p++;
  while (end > p && blank_or_cr(end[-1])) end--;
  *end = 0;
  if (p == end || *p == '#' || *p == ';' || *p == '[') return;
  char *eq = strchr(p, '=');
  if (!eq) {
    if (load_state.no_eq_logged < CFG_FILE_NOTES_MAX) {
      load_state.no_eq_logged++;
      rt_log("cfg: kzv.ini line %d: no '=' in '%s'", line, p);
    } else {
      load_state.no_eq_more++;
    }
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

// Frees every entry, the index and the retired texts; the store is empty afterwards.
void empty_store(void) {
  i32 n = S.n_entries.load(std::memory_order_relaxed);
  S.n_entries.store(0, std::memory_order_release);
  for (i32 i = 0; i < n; i++) {
    CfgEntry *e = cfg_entry(i);
    free(e->key);
    free(e->value.exchange(nullptr));
    e->key = nullptr;
  }
  for (std::atomic<CfgEntry *> &b : S.block) delete[] b.exchange(nullptr);
  for (CfgIndex *x = S.index.exchange(nullptr); x;) {
    CfgIndex *older = x->older;
    delete[] x->slot;
    delete x;
    x = older;
  }
  while (Retired *r = retired) {
    retired = r->next;
    free(r->text);
    free(r);
  }
}

bool is_line_end(char c) { return c == '\n' || c == '\r'; }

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

CfgEntry *cfg_entry(i32 i) {
  i32 offset;
  int b = block_of(i, &offset);
  return &S.block[b].load(std::memory_order_acquire)[offset];
}

CfgEntry *cfg_find(const char *text) {
  const CfgIndex *x = S.index.load(std::memory_order_acquire);
  if (!x) return nullptr;
  for (u32 h = hash_of(text) & x->mask;; h = (h + 1) & x->mask) {
    i32 s = x->slot[h].load(std::memory_order_acquire);
    if (!s) return nullptr;
    CfgEntry *e = cfg_entry(s - 1);
    if (key_eq(e->key, text)) return e;
  }
}

void cfg_add_stored(const char *key, const char *value) {
  if (CfgEntry *e = cfg_find(key)) {
    free(e->value.exchange(cfg_strdup(value), std::memory_order_acq_rel));
    return;
  }
  append(key, cfg_strdup(value), 0, 0);
}

const char *cfg_load_error(void) { return load_why; }

int cfg_load_missing(void) { return load_missing; }

int cfg_load(const char *path) {
  empty_store();
  load_state = {};
  load_why = "";
  load_missing = false;
  u64 size = 0;
  char *text = plat_file_read(path, &size);
  if (!text) {
    load_why = plat_file_read_error();
    // The platform's clauses for the two cases that are no fault: nothing there, or nothing in
    // it. An empty file is a file with no settings.
    if (strcmp(load_why, "it is empty") == 0) {
      load_why = "";
      return 1;
    }
    load_missing = strcmp(load_why, "it does not exist") == 0;
    if (!load_missing) rt_log("cfg: settings file %s not used: %s", path ? path : "", load_why);
    return 0;
  }
  char *p = text, *end = text + size;
  if (size >= 3 && memcmp(p, "\xEF\xBB\xBF", 3) == 0) p += 3;
  // A line ends at "\n", "\r\n" or a lone "\r".
  for (int line = 1; p < end && !load_state.too_many; line++) {
    char *le = p;
    while (le < end && !is_line_end(*le)) le++;
    char *next = le < end ? le + 1 : end;
    if (le < end && *le == '\r' && next < end && *next == '\n') next++;
    parse_line(p, le, line);
    p = next;
  }
  free(text);
  if (load_state.too_many) {
    empty_store();
    static char why[64];
    snprintf(why, sizeof why, "it holds more than %d settings", (int)CFG_FILE_KEYS_MAX);
    load_why = why;
    rt_log("cfg: settings file %s not used: %s", path, load_why);
    return 0;
  }
  if (load_state.unknown_more)
    rt_log("cfg: %s: %d more unknown keys not listed", path, load_state.unknown_more);
  if (load_state.no_eq_more)
    rt_log("cfg: %s: %d more lines without '=' not listed", path, load_state.no_eq_more);
  return 1;
}

const char *cfg_get(const char *name) {
  if (!name) return nullptr;
  if (const char *env = getenv(name)) return env;
  if (name[0] != 'K' || name[1] != 'Z' || name[2] != 'V' || name[3] != '_') return nullptr;
  const char *key = name + 4;
  if (const CfgEntry *e = cfg_find(key))
    if (const char *v = e->value.load(std::memory_order_acquire)) return v;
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
    append(key, cfg_strdup(value), 1, 0);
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
    if (const char *v = cfg_entry(i)->value.load(std::memory_order_acquire))
      fn(cfg_entry(i)->key, v, 0, ctx);
  for (const char *key : cfg_known) {
    char env[CFG_KEY_MAX + 5];
    snprintf(env, sizeof env, "KZV_%s", key);
    if (const char *v = getenv(env)) fn(key, v, 1, ctx);
  }
}

int cfg_last_save_ok(void) { return S.save_ok.load(); }
