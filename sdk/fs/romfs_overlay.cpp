// Overlay folders: each names its files in manifest.tsv with their sizes and digests, and the
// digest of the game file a replacement was made for. Every line is checked at start against
// the overlay file and the game's own file; any mismatch ends the process, so a mod made for
// another game version never runs half-applied.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/base/host.h"
#include "platform/plat_clock.h"
#include "platform/plat_file.h"
#include "sdk/fs/romfs_int.h"

namespace {

constexpr size_t kLineMax = 8192;  // a longer line is not a manifest line
constexpr size_t kNameMax = 4095;
constexpr int kLoggedRows = 16;

// A relative RomFS path: not empty, no leading '/', no '\', no empty, "." or ".." component.
bool valid_rel(const char *p) {
  if (!*p || *p == '/' || strchr(p, '\\')) return false;
  for (const char *c = p;;) {
    const char *e = strchr(c, '/');
    size_t len = e ? (size_t)(e - c) : strlen(c);
    if (len == 0 || (len == 1 && c[0] == '.') || (len == 2 && c[0] == '.' && c[1] == '.')) return false;
    if (!e) return true;
    c = e + 1;
  }
}

bool is_digest(const char *s, size_t n) {
  if (n != 64) return false;
  for (size_t i = 0; i < n; ++i)
    if (!((s[i] >= '0' && s[i] <= '9') || (s[i] >= 'a' && s[i] <= 'f'))) return false;
  return true;
}

struct Line {
  char path[kNameMax + 1];
  u64 size;
  char sha[65];
  char orig[65];  // "-" for an added file
};

// Splits the next field off [*p, end), up to the tab that ends it; false when there is no tab.
bool field(const char **p, const char *end, const char **f, size_t *n) {
  const char *tab = (const char *)memchr(*p, '\t', (size_t)(end - *p));
  if (!tab) return false;
  *f = *p;
  *n = (size_t)(tab - *p);
  *p = tab + 1;
  return true;
}

bool is_orig_char(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || c == '-'; }

// One manifest line without its line end: path, size and digest, each ended by one tab, then
// the original's digest or "-". The last field is the run of at most 64 digits and '-' that
// starts after the third tab; whatever follows it (blanks, a carriage return, a comment, more
// fields) is not part of the line's meaning. The line ends at a NUL byte, as text does.
bool parse_line(const char *s, size_t n, Line *out, const char **why) {
  if (const char *nul = (const char *)memchr(s, 0, n)) n = (size_t)(nul - s);
  const char *end = s + n, *p = s, *f;
  size_t len;
  *why = "not four tab-separated fields";
  if (!field(&p, end, &f, &len) || len == 0 || len > kNameMax) return false;
  memcpy(out->path, f, len);
  out->path[len] = 0;
  if (!field(&p, end, &f, &len) || len == 0 || len > 20) return false;
  *why = "the size is not a decimal byte count";
  u64 v = 0;
  for (size_t i = 0; i < len; ++i) {
    if (f[i] < '0' || f[i] > '9') return false;
    u64 d = (u64)(f[i] - '0');
    if (v > (~0ull - d) / 10) return false;
    v = v * 10 + d;
  }
  out->size = v;
  *why = "the file's SHA-256 is not 64 lower-case hexadecimal digits";
  if (!field(&p, end, &f, &len) || !is_digest(f, len)) return false;
  memcpy(out->sha, f, 64);
  out->sha[64] = 0;
  *why = "the original's SHA-256 is neither 64 lower-case hexadecimal digits nor \"-\"";
  for (len = 0; len < 64 && p + len < end && is_orig_char(p[len]);) ++len;
  if (len == 1 && p[0] == '-') {
    strcpy(out->orig, "-");
  } else if (is_digest(p, len)) {
    memcpy(out->orig, p, 64);
    out->orig[64] = 0;
  } else {
    if (len == 0) *why = "not four tab-separated fields";
    return false;
  }
  return true;
}

void append(const RomfsOverlay &o) {
  if (R.noverlay == R.overlay_cap) {
    size_t cap = R.overlay_cap ? R.overlay_cap * 2 : 16;
    void *q = realloc(R.overlays, cap * sizeof(RomfsOverlay));
    if (!q) rt_fatal("RomFS: %s", "overlay table");
    R.overlays = (RomfsOverlay *)q;
    R.overlay_cap = cap;
  }
  R.overlays[R.noverlay++] = o;
}

// Verifies one line and adds its row; the bytes hashed.
u64 verify_line(const char *dir, const Line &l) {
  u64 hashed = 0;
  bool added = strcmp(l.orig, "-") == 0;
  u64 row = romfs_find(l.path);
  if (row == ROMFS_UNNUMBERED && !added)
    rt_fatal("RomFS overlay: %s/manifest.tsv names %s, which the RomFS lacks; a new file has \"-\" as "
             "its original's SHA-256", dir, l.path);
  if (row != ROMFS_UNNUMBERED && added)
    rt_fatal("RomFS overlay: %s/manifest.tsv adds %s, which the RomFS already has; give its "
             "original's SHA-256", dir, l.path);
  if (!added) {
    char hex[65];
    if (!romfs_original_sha(l.path, hex)) rt_fatal("RomFS: %s unreadable", l.path);
    if (strcmp(hex, l.orig) != 0)
      rt_fatal("RomFS overlay: the original of %s has SHA-256 %s, %s/manifest.tsv says %s", l.path, hex, dir,
               l.orig);
    hashed += romfs_row(row)->size;
  }
  char path[8200];
  if (snprintf(path, sizeof path, "%s/%s", dir, l.path) >= (int)sizeof path)
    rt_fatal("RomFS: %s", "overlay file path");
  PlatFile *f = plat_file_open(path);
  if (!f) rt_fatal("RomFS overlay: %s missing", path);
  PlatFileId id;
  if (!plat_file_id(f, &id)) rt_fatal("RomFS: %s", "file information");
  if (id.size != l.size)
    rt_fatal("RomFS overlay: %s has %llu bytes, its manifest says %llu", path, (unsigned long long)id.size,
             (unsigned long long)l.size);
  char hex[65];
  if (!sha_range(f, 0, l.size, hex)) rt_fatal("RomFS: %s", "read of hash input");
  plat_file_close(f);
  if (strcmp(hex, l.sha) != 0) rt_fatal("RomFS overlay: %s has SHA-256 %s, its manifest says %s", path, hex, l.sha);
  hashed += l.size;

  RomfsOverlay o = {};
  o.index = added ? ROMFS_UNNUMBERED : row;
  o.size = l.size;
  o.path = strdup(path);
  o.name = strdup(l.path);
  if (!o.path || !o.name) rt_fatal("RomFS: %s", "overlay path copy");
  o.id = id;
  o.ord = R.load_seq;
  o.seq = ++R.line_seq;
  append(o);
  return hashed;
}

// Orders overlays by name, then by load order (the last of a name wins).
int by_name(const void *a, const void *b) {
  const RomfsOverlay *x = *(const RomfsOverlay *const *)a, *y = *(const RomfsOverlay *const *)b;
  int c = strcmp(x->name, y->name);
  if (c) return c;
  return x->seq < y->seq ? -1 : x->seq > y->seq;
}

// Orders overlays by the row they serve, then by load order.
int by_index(const void *a, const void *b) {
  const RomfsOverlay *x = (const RomfsOverlay *)a, *y = (const RomfsOverlay *)b;
  if (x->index != y->index) return x->index < y->index ? -1 : 1;
  return x->seq < y->seq ? -1 : x->seq > y->seq;
}

constexpr u64 kDropped = ROMFS_UNNUMBERED - 1;

void drop_marked(void) {
  size_t w = 0;
  for (size_t k = 0; k < R.noverlay; ++k) {
    if (R.overlays[k].index == kDropped) {
      free(R.overlays[k].path);
      free(R.overlays[k].name);
    } else {
      R.overlays[w++] = R.overlays[k];
    }
  }
  R.noverlay = w;
}

}  // namespace

void overlay_load(const char *dir) {
  char mpath[2100];
  if (snprintf(mpath, sizeof mpath, "%s/manifest.tsv", dir) >= (int)sizeof mpath) rt_fatal("RomFS: %s", "overlay path");
  if (plat_fs_kind(mpath) == PLAT_FS_MISSING) {
    rt_log("RomFS overlay: none (%s)", mpath);
    return;
  }
  u64 t0 = plat_now_ns();
  u64 len = 0;
  char *text = plat_file_read(mpath, &len);
  if (!text) {
    if (plat_file_size(mpath) != 0) rt_fatal("RomFS: %s unreadable", mpath);
    len = 0;
  }
  size_t rows = 0;
  u64 hashed = 0;
  Line *l = (Line *)malloc(sizeof(Line));
  if (!l) rt_fatal("RomFS: %s", "overlay manifest line");
  int lineno = 0;
  for (u64 at = 0; at < len;) {
    const char *s = text + at;
    const char *nl = (const char *)memchr(s, '\n', (size_t)(len - at));
    size_t n = nl ? (size_t)(nl - s) : (size_t)(len - at);
    at += n + (nl ? 1 : 0);
    ++lineno;
    if (n == 0 || s[0] == '\r' || s[0] == '#') continue;
    const char *why = "longer than 8191 bytes";
    if (n >= kLineMax || !parse_line(s, n, l, &why)) {
      rt_log("RomFS overlay: %s line %d: %s", mpath, lineno, why);
      rt_fatal("RomFS: %s", "overlay manifest line");
    }
    if (!valid_rel(l->path)) {
      rt_log("RomFS overlay: %s line %d: %s is not a relative RomFS path", mpath, lineno, l->path);
      rt_fatal("RomFS: %s", "overlay path");
    }
    hashed += verify_line(dir, *l);
    if (rows < (size_t)kLoggedRows) {
      const RomfsOverlay &o = R.overlays[R.noverlay - 1];
      rt_log("RomFS overlay: %s (%llu bytes) %s", o.name, (unsigned long long)o.size,
             o.index == ROMFS_UNNUMBERED ? "is added" : "replaces the original");
    }
    ++rows;
  }
  free(l);
  free(text);
  if (rows > (size_t)kLoggedRows)
    rt_log("RomFS overlay: %zu files from %s (%zu not listed)", rows, dir, rows - (size_t)kLoggedRows);
  if (rows)
    rt_log("RomFS overlay: %s checked, %zu files, %.1f MiB hashed in %.2f s", dir, rows,
           (double)hashed / (1024.0 * 1024.0), (double)(plat_now_ns() - t0) / 1e9);
}

void overlay_resolve(void) {
  // Added files: of several with one name, the last loaded wins.
  size_t nadd = 0;
  for (size_t k = 0; k < R.noverlay; ++k) nadd += R.overlays[k].index == ROMFS_UNNUMBERED;
  if (nadd) {
    RomfsOverlay **adds = (RomfsOverlay **)malloc(nadd * sizeof(RomfsOverlay *));
    if (!adds) rt_fatal("RomFS: %s", "added files");
    size_t j = 0;
    for (size_t k = 0; k < R.noverlay; ++k)
      if (R.overlays[k].index == ROMFS_UNNUMBERED) adds[j++] = &R.overlays[k];
    qsort(adds, nadd, sizeof *adds, by_name);
    size_t winners = 0;
    for (size_t i = 0; i < nadd; ++i) {
      if (i + 1 < nadd && strcmp(adds[i]->name, adds[i + 1]->name) == 0) {
        size_t w = i + 1;
        while (w + 1 < nadd && strcmp(adds[w + 1]->name, adds[i]->name) == 0) ++w;
        rt_log("RomFS overlay: %s loses added %s to %s", adds[i]->path, adds[i]->name, adds[w]->path);
        adds[i]->index = kDropped;
      } else {
        ++winners;
      }
    }
    R.added = (char **)malloc(winners * sizeof(char *));
    if (!R.added) rt_fatal("RomFS: %s", "added files");
    for (size_t i = 0; i < nadd; ++i) {
      if (adds[i]->index == kDropped) continue;
      adds[i]->index = R.file_count + R.nadded;
      R.added[R.nadded++] = adds[i]->name;
    }
    free(adds);
    // R.added points at the winners' names, which stay: only the losers' rows are freed.
    drop_marked();
    rt_log("RomFS overlay: %zu files added to the RomFS", R.nadded);
  }
  // Replacements: of several for one row, the last loaded wins.
  if (R.noverlay) qsort(R.overlays, R.noverlay, sizeof(RomfsOverlay), by_index);
  for (size_t k = 0; k + 1 < R.noverlay; ++k) {
    if (R.overlays[k].index != R.overlays[k + 1].index) continue;
    size_t w = k + 1;
    while (w + 1 < R.noverlay && R.overlays[w + 1].index == R.overlays[k].index) ++w;
    rt_log("RomFS overlay: %s loses %s to %s", R.overlays[k].path, R.overlays[k].name, R.overlays[w].path);
    R.overlays[k].index = kDropped;
  }
  drop_marked();
}

int romfs_mod_names(const char *value, char (*out)[ROMFS_MOD_NAME_MAX], int max) {
  char list[4096];
  snprintf(list, sizeof list, "%s", value ? value : "");
  int n = 0;
  for (char *p = list; p && n < max;) {
    char *comma = strchr(p, ',');
    if (comma) *comma = 0;
    char *name = p;
    p = comma ? comma + 1 : nullptr;
    while (*name == ' ' || *name == '\t') ++name;
    size_t len = strlen(name);
    while (len && (name[len - 1] == ' ' || name[len - 1] == '\t')) name[--len] = 0;
    if (!len || len >= (size_t)ROMFS_MOD_NAME_MAX) continue;
    // A mod is a folder directly inside mods/: a separator or a dot name would reach elsewhere.
    if (strchr(name, '/') || strchr(name, '\\') || strcmp(name, ".") == 0 || strcmp(name, "..") == 0) {
      rt_log("mods: \"%s\" is not a mod folder name (a path separator or a dot name): skipped", name);
      continue;
    }
    bool seen = false;
    for (int i = 0; i < n && !seen; ++i) seen = strcmp(out[i], name) == 0;
    if (seen) continue;
    snprintf(out[n++], ROMFS_MOD_NAME_MAX, "%s", name);
  }
  return n;
}
