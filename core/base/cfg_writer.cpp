// Writes changed settings back into kzv.ini without disturbing what the user wrote by hand:
// comments, blank lines, order, sections, unknown keys, the byte-order mark and the line-end
// style stay; changed keys are rewritten in place, reset keys lose their lines, and new keys
// go after a commented-out line of the same key, else at the end of their section, else into
// a new section at the end of the file.
#include <cstdlib>
#include <cstring>

#include "core/base/cfg_internal.h"
#include "core/base/host.h"
#include "platform/plat_file.h"

namespace {

CfgStore &S = cfg_store;

const char BOM[] = "\xEF\xBB\xBF";

enum : int {
  AT_END = -1,   // new line at the end of the file
  WRITTEN = -3,  // already written with its section group (an at-end entry's mark)
};

struct Line {
  const char *s;
  size_t n;     // with its line end
  size_t body;  // without it
};

struct Out {
  char *buf;
  size_t n, cap;
};

void put(Out &o, const char *p, size_t n) {
  if (o.n + n > o.cap) {
    size_t cap = o.cap ? o.cap : 256;
    while (cap < o.n + n) cap *= 2;
    char *b = (char *)realloc(o.buf, cap);
    if (!b) rt_fatal("cfg: out of memory writing kzv.ini");
    o.buf = b;
    o.cap = cap;
  }
  memcpy(o.buf + o.n, p, n);
  o.n += n;
}

void put(Out &o, const char *s) { put(o, s, strlen(s)); }

// Adds a line end unless the text is empty or already ends with one.
void end_line(Out &o, const char *eol) {
  if (o.n && o.buf[o.n - 1] != '\n' && o.buf[o.n - 1] != '\r') put(o, eol);
}

void *alloc_zeroed(size_t n, size_t size) {
  void *p = calloc(n ? n : 1, size);
  if (!p) rt_fatal("cfg: out of memory writing kzv.ini");
  return p;
}

bool blank(char c) { return c == ' ' || c == '\t'; }

bool has_bom(const Line &l) { return l.n >= 3 && memcmp(l.s, BOM, 3) == 0; }

// The line's text without a byte-order mark (first line only) and line end, cut to 1023 bytes,
// trimmed of blanks and tabs (and stray carriage returns at the end).
void line_text(const Line &l, bool first, char out[1024]) {
  const char *p = l.s;
  size_t n = l.n;
  if (first && has_bom(l)) p += 3, n -= 3;
  while (n && (p[n - 1] == '\r' || p[n - 1] == '\n')) n--;
  if (n > 1023) n = 1023;
  while (n && blank(*p)) p++, n--;
  while (n && (blank(p[n - 1]) || p[n - 1] == '\r' || p[n - 1] == '\n')) n--;
  memcpy(out, p, n);
  out[n] = 0;
}

// The key of an active line (or, with commented, of a commented-out line): 1 to 127 letters,
// digits and '_' before the first '=', upper case, KZV_ removed.
int line_key(const char *text, bool commented, char key[128]) {
  if (commented) {
    if (*text != '#' && *text != ';') return 0;
    text++;
    while (blank(*text)) text++;
  }
  if (!*text || *text == '#' || *text == ';' || *text == '[') return 0;
  const char *eq = strchr(text, '=');
  if (!eq) return 0;
  while (eq > text && blank(eq[-1])) eq--;
  size_t n = (size_t)(eq - text);
  if (n < 1 || n > 127) return 0;
  for (size_t i = 0; i < n; i++) {
    char c = text[i];
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'))
      return 0;
    key[i] = c >= 'a' && c <= 'z' ? (char)(c - 'a' + 'A') : c;
  }
  key[n] = 0;
  if (strncmp(key, "KZV_", 4) == 0) memmove(key, key + 4, n - 3);
  return 1;
}

// The section named by a header line ("[name]"), trimmed and lower-cased; false for others.
bool header_name(const char *text, char name[128]) {
  if (*text != '[') return false;
  const char *close = strchr(text, ']');
  if (!close) return false;
  const char *p = text + 1;
  size_t n = (size_t)(close - p);
  if (n > 127) n = 127;
  while (n && blank(*p)) p++, n--;
  while (n && blank(p[n - 1])) n--;
  for (size_t i = 0; i < n; i++) name[i] = p[i] >= 'A' && p[i] <= 'Z' ? (char)(p[i] + 32) : p[i];
  name[n] = 0;
  return true;
}

void put_value(Out &o, const CfgEntry &e) {
  const char *v = e.value.load(std::memory_order_relaxed);
  bool quote = strcmp(e.key, "GAME_DIR") == 0;
  if (quote) put(o, "\"");
  put(o, v);
  if (quote) put(o, "\"");
}

void put_entry(Out &o, const CfgEntry &e, const char *eol) {
  for (const char *k = e.key; *k; k++) {
    char c = *k >= 'A' && *k <= 'Z' ? (char)(*k + 32) : *k;
    put(o, &c, 1);
  }
  put(o, " = ");
  put_value(o, e);
  put(o, eol);
}

// Split into lines at "\n", "\r\n" or a lone "\r"; a final empty line (text ending with a
// line end) is not counted.
Line *split(const char *text, size_t size, int *count) {
  size_t n = 0;
  for (size_t i = 0; i < size; i++)
    if (text[i] == '\n' || (text[i] == '\r' && (i + 1 == size || text[i + 1] != '\n'))) n++;
  if (n >= (size_t)INT32_MAX) rt_fatal("cfg: out of memory writing kzv.ini");
  Line *lines = (Line *)alloc_zeroed(n + 1, sizeof(Line));
  int k = 0;
  for (const char *p = text, *end = text + size; p < end;) {
    const char *le = p;
    while (le < end && *le != '\n' && *le != '\r') le++;
    const char *next = le < end ? le + 1 : end;
    if (le < end && *le == '\r' && next < end && *next == '\n') next++;
    lines[k++] = {p, (size_t)(next - p), (size_t)(le - p)};
    p = next;
  }
  *count = k;
  return lines;
}

// The line end for new text: the file's own style, CRLF if it has any, else a lone CR if it has
// only those, else LF.
const char *pick_eol(const char *text, size_t size) {
  if (!text) return "\n";
  if (memmem(text, size, "\r\n", 2)) return "\r\n";
  if (memchr(text, '\r', size) && !memchr(text, '\n', size)) return "\r";
  return "\n";
}

// Where a new line for key goes: after a commented-out line of the key in its section, else
// after the section's last non-empty line, else at the end of the file.
int place_new(const char *key, const Line *lines, int n_lines) {
  const char *section = cfg_section_of(key);
  if (!section) return AT_END;
  int candidate = AT_END, commented = -1;
  bool inside = false;
  for (int i = 0; i < n_lines; i++) {
    char text[1024], name[128], k[128];
    line_text(lines[i], i == 0, text);
    if (header_name(text, name)) {
      inside = strcmp(name, section) == 0;
      if (inside) candidate = i;
    } else if (inside && *text) {
      candidate = i;
      if (line_key(text, true, k) && strcmp(k, key) == 0) commented = i;
    }
  }
  return commented >= 0 ? commented : candidate;
}

// A changed line keeps its indentation, its key as written and its own line end.
void put_changed_line(Out &o, const Line &l, bool first, const CfgEntry &e) {
  const char *p = l.s;
  size_t n = l.body;
  if (first && has_bom(l)) {
    put(o, BOM, 3);
    p += 3, n -= 3;
  }
  const char *eq = (const char *)memchr(p, '=', n);  // there is one: the line has a key
  size_t k = (size_t)(eq - p);
  while (k && blank(p[k - 1])) k--;
  put(o, p, k);
  put(o, " = ");
  put_value(o, e);
  put(o, l.s + l.body, l.n - l.body);
}

// A new line that goes after an existing line: (line, entry), ordered by line then store order.
struct Insert {
  int line;
  i32 entry;
};

int insert_order(const void *a, const void *b) {
  const Insert *x = (const Insert *)a, *y = (const Insert *)b;
  if (x->line != y->line) return x->line < y->line ? -1 : 1;
  return x->entry < y->entry ? -1 : x->entry > y->entry;
}

// The cases of a failed read that leave nothing to keep: no file, or an empty one.
bool nothing_to_keep(const char *why) {
  return strcmp(why, "it does not exist") == 0 || strcmp(why, "it is empty") == 0;
}

}  // namespace

int cfg_save_locked(const char *path) {
  i32 n_entries = S.n_entries.load();
  bool pending = false;
  for (i32 i = 0; i < n_entries && !pending; i++) {
    const CfgEntry *e = cfg_entry(i);
    pending = e->dirty || e->removed;
  }
  if (!pending) {
    S.save_ok.store(1);
    return 1;
  }
  // A link is written through: the new file replaces its target, beside it.
  char target[4096];
  if (!plat_file_link_target(path, target, sizeof target)) {
    rt_log("cfg: cannot write %s: its symbolic links cannot be followed", path);
    S.save_ok.store(0);
    return 0;
  }
  u64 size = 0;
  char *text = plat_file_read(path, &size);
  if (!text) {
    // Only a missing or empty file is started afresh: anything else that cannot be read (a
    // folder, a pipe, a file that may not be read) is never replaced by the changes alone.
    const char *why = plat_file_read_error();
    if (!nothing_to_keep(why)) {
      rt_log("cfg: cannot read %s, nothing written: %s", path, why);
      S.save_ok.store(0);
      return 0;
    }
    size = 0;
  }
  int n_lines = 0;
  Line *lines = split(text ? text : "", size, &n_lines);
  const char *eol = pick_eol(text, size);

  // The active key of every line, worked out once.
  char(*keys)[128] = (char(*)[128])alloc_zeroed((size_t)n_lines, 128);
  for (int i = 0; i < n_lines; i++) {
    char t[1024];
    line_text(lines[i], i == 0, t);
    if (!line_key(t, false, keys[i])) keys[i][0] = 0;
  }
  int *repl = (int *)alloc_zeroed((size_t)n_lines, sizeof(int));
  bool *drop = (bool *)alloc_zeroed((size_t)n_lines, sizeof(bool));
  for (int i = 0; i < n_lines; i++) repl[i] = -1;
  // New lines: after an existing line (inserts) or at the end of the file (at_end), each in
  // store order.
  Insert *inserts = nullptr;
  i32 *at_end = nullptr;
  size_t n_inserts = 0, n_at_end = 0, cap_new = 0;

  for (i32 e = 0; e < n_entries; e++) {
    const CfgEntry &E = *cfg_entry(e);
    if (E.removed)
      for (int i = 0; i < n_lines; i++)
        if (strcmp(keys[i], E.key) == 0) drop[i] = true;
    if (!E.dirty || !E.value.load(std::memory_order_relaxed)) continue;
    int last = -1;
    for (int i = 0; i < n_lines; i++)
      if (strcmp(keys[i], E.key) == 0) last = i;
    if (last >= 0) {
      repl[last] = e;
      continue;
    }
    if (n_inserts == cap_new || n_at_end == cap_new) {
      cap_new = cap_new ? cap_new * 2 : 16;
      inserts = (Insert *)realloc(inserts, cap_new * sizeof *inserts);
      at_end = (i32 *)realloc(at_end, cap_new * sizeof *at_end);
      if (!inserts || !at_end) rt_fatal("cfg: out of memory writing kzv.ini");
    }
    int where = place_new(E.key, lines, n_lines);
    if (where == AT_END)
      at_end[n_at_end++] = e;
    else
      inserts[n_inserts++] = {where, e};
  }
  if (n_inserts) qsort(inserts, n_inserts, sizeof *inserts, insert_order);

  Out o = {};
  size_t next = 0;
  for (int i = 0; i < n_lines; i++) {
    if (!drop[i]) {
      if (repl[i] >= 0)
        put_changed_line(o, lines[i], i == 0, *cfg_entry(repl[i]));
      else
        put(o, lines[i].s, lines[i].n);
    }
    for (; next < n_inserts && inserts[next].line == i; next++) {
      end_line(o, eol);
      put_entry(o, *cfg_entry(inserts[next].entry), eol);
    }
  }
  for (size_t k = 0; k < n_at_end; k++) {
    if (at_end[k] == WRITTEN) continue;
    const CfgEntry &E = *cfg_entry(at_end[k]);
    end_line(o, eol);
    const char *section = cfg_section_of(E.key);
    if (!section) {
      put_entry(o, E, eol);
      continue;
    }
    if (o.n) put(o, eol);
    put(o, "[");
    put(o, section);
    put(o, "]");
    put(o, eol);
    put_entry(o, E, eol);
    for (size_t f = k + 1; f < n_at_end; f++) {
      if (at_end[f] == WRITTEN) continue;
      const CfgEntry &F = *cfg_entry(at_end[f]);
      const char *other = cfg_section_of(F.key);
      if (!other || strcmp(other, section) != 0) continue;
      put_entry(o, F, eol);
      at_end[f] = WRITTEN;
    }
  }

  // Stale temporary files of an interrupted save are cleared at start (cfg_init).
  int ok = plat_file_write_atomic(target, o.buf ? o.buf : "", o.n);
  if (ok) {
    for (i32 e = 0; e < n_entries; e++) cfg_entry(e)->dirty = cfg_entry(e)->removed = 0;
    // The new settings are in place; only their survival of a power loss is in doubt.
    if (int e = plat_file_last_unflushed())
      rt_log("cfg: wrote %s, but its folder could not be flushed: %s", target, strerror(e));
  } else if (strcmp(target, path) != 0) {
    rt_log("cfg: cannot write %s (a link to %s)", path, target);
  } else {
    rt_log("cfg: cannot write %s", path);
  }
  free(o.buf);
  free(inserts);
  free(at_end);
  free(drop);
  free(repl);
  free(keys);
  free(lines);
  free(text);
  S.save_ok.store(ok);
  return ok;
}

int cfg_save_to(const char *path) {
  plat_mutex_lock(&S.set_lock);
  int ok = cfg_save_locked(path);
  plat_mutex_unlock(&S.set_lock);
  return ok;
}

int cfg_save(void) {
  if (!S.ini_path[0]) {
    S.save_ok.store(0);
    return 0;
  }
  return cfg_save_to(S.ini_path);
}
