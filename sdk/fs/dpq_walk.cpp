// The DPQ table of contents: its header checks and the walk of the two trees of the last title.
#include <cstdlib>
#include <cstring>

#include "sdk/fs/dpq_int.h"
#include "core/base/bytes.h"

namespace {

constexpr u64 kLimit = 0x10000000;  // counts, pool offset and pool end
constexpr int kMaxDepth = 64;
constexpr size_t kFirstCap = 4096;
// A name is one component of a path on the host's file systems, a path one that the game data's
// other sources can name. The paths the walk makes, of folders and files, together take at most
// 1 MiB or 16 bytes per byte of the table of contents, whichever is more, and never more than
// 256 MiB: one that names every file through many long folders gets no more memory or time than
// a plain one of its size.
constexpr u32 kNameMax = 255;
constexpr size_t kPathMax = 4095;
constexpr u64 kPathBytesPerBlockByte = 16;
constexpr u64 kPathBytesFloor = 1u << 20;  // for a deep tree of long names in a small package

struct Walk {
  const u8 *t;
  u64 size;
  u64 nd, nf;
  u64 dirs, files, children, pool, pool_size;
  u64 file_size;
  PackEntry *out;
  size_t n, cap;
  int depth;
  u8 *seen;       // one bit per directory record: a directory reached twice is refused
  u8 *seen_file;  // one bit per file record: so is a file
  u64 path_bytes, path_budget;  // bytes of the paths made so far (folders' too), with their NULs, and the cap
  const char *err;
};

bool test_and_set(u8 *bits, u64 i) {
  bool was = bits[i / 8] & (1u << (i % 8));
  bits[i / 8] |= (u8)(1u << (i % 8));
  return was;
}

// A name must be a single path component that no extractor can turn into a step outside its
// folder: not empty, not "." or "..", without '/', '\' or NUL.
bool name_ok(const u8 *s, u32 len) {
  if (len == 0 || len > kNameMax) return false;
  if (len == 1 && s[0] == '.') return false;
  if (len == 2 && s[0] == '.' && s[1] == '.') return false;
  for (u32 i = 0; i < len; ++i) {
    if (s[i] == '/' || s[i] == '\\' || s[i] == 0) return false;
  }
  return true;
}

// prefix + '/' + name (name alone for an empty prefix) in a new buffer, or NULL.
char *join(const char *prefix, const u8 *name, u32 len) {
  size_t pl = strlen(prefix);
  char *p = (char *)malloc(pl + 1 + len + 1);
  if (!p) return nullptr;
  size_t at = 0;
  if (pl) {
    memcpy(p, prefix, pl);
    p[pl] = '/';
    at = pl + 1;
  }
  memcpy(p + at, name, len);
  p[at + len] = 0;
  return p;
}

bool append(Walk *w, const PackEntry &e) {
  if (w->n == w->cap) {
    size_t cap = w->cap ? w->cap * 2 : kFirstCap;
    PackEntry *o = (PackEntry *)realloc(w->out, cap * sizeof *o);
    if (!o) return false;
    w->out = o;
    w->cap = cap;
  }
  w->out[w->n++] = e;
  return true;
}

void add_file(Walk *w, const u8 *rec, char *path) {
  u64 size = rd64(rec + 8), offset = rd64(rec + 16), stored = rd64(rec + 24);
  u8 codec = rec[64];
  if (codec > 1) {
    w->err = "unknown codec";
  } else if (codec == 0 && stored != size) {
    w->err = "raw file with a stored size unlike its size";
  } else if (offset > w->file_size || stored > w->file_size - offset) {
    w->err = "file past the end";
  } else {
    // Both kinds keep where their stored bytes lie: a zstd row is decoded from there.
    PackEntry e{path, offset, size, stored, codec == 0 ? PACK_RAW : PACK_WHOLE, 0};
    if (append(w, e)) return;
    w->err = "memory";
  }
  free(path);
}

void walk(Walk *w, u64 dir, const char *prefix) {
  if (w->err) return;
  if (dir >= w->nd || w->depth >= kMaxDepth) {
    w->err = "bad directory";
    return;
  }
  if (test_and_set(w->seen, dir)) {
    w->err = "directory reached twice (the directories form no tree)";
    return;
  }
  const size_t plen = strlen(prefix);
  const u8 *rec = w->t + w->dirs + dir * DPQ_DIR_SIZE;
  u64 first = rd32(rec + 8), count = rd32(rec + 12);
  if (first + count > (w->size - w->children) / 4) {
    w->err = "child list out of range";
    return;
  }
  for (u64 i = 0; i < count && !w->err; ++i) {
    u64 c = rd32(w->t + w->children + (first + i) * 4);
    bool is_dir = c < w->nd;
    if (!is_dir && c - w->nd >= w->nf) {
      w->err = "file index out of range";
      return;
    }
    if (!is_dir && test_and_set(w->seen_file, c - w->nd)) {
      w->err = "file reached twice";
      return;
    }
    const u8 *crec = is_dir ? w->t + w->dirs + c * DPQ_DIR_SIZE : w->t + w->files + (c - w->nd) * DPQ_FILE_SIZE;
    u64 noff = rd32(crec), nlen = rd32(crec + 4);
    if (noff + nlen > w->pool_size || !name_ok(w->t + w->pool + noff, (u32)nlen)) {
      w->err = "bad name";
      return;
    }
    u64 len = (plen ? plen + 1 : 0) + nlen;
    if (len > kPathMax) {
      w->err = "path longer than 4095 bytes";
      return;
    }
    w->path_bytes += len + 1;
    if (w->path_bytes > w->path_budget) {
      w->err = "paths too long in total for the size of the table of contents";
      return;
    }
    char *path = join(prefix, w->t + w->pool + noff, (u32)nlen);
    if (!path) {
      w->err = "memory";
      return;
    }
    if (is_dir) {
      ++w->depth;
      walk(w, c, path);
      --w->depth;
      free(path);
    } else {
      add_file(w, crec, path);
    }
  }
}

int by_name(const void *a, const void *b) {
  return strcmp(((const PackEntry *)a)->name, ((const PackEntry *)b)->name);
}

void free_rows(PackEntry *rows, size_t n) {
  for (size_t i = 0; i < n; ++i) free((void *)rows[i].name);
  free(rows);
}

}  // namespace

const char *dpq_check_header(const u8 *p, size_t n, u64 *toc) {
  if (n < DPQ_HEADER_SIZE || memcmp(p, "DPQ\x01", 4) != 0) return "no DPQ magic";
  *toc = rd32(p + 8);
  return nullptr;
}

const char *dpq_check_toc(const u8 *p, size_t n, u64 file_size, DpqHead *h) {
  if (n < DPQ_TOC_HEADER_SIZE || memcmp(p, "TOC\x01", 4) != 0) return "no TOC";
  h->nt = rd32(p + 4);
  h->nd = rd64(p + 8);
  h->nf = rd64(p + 16);
  h->pool = rd64(p + 24);
  h->pool_size = rd64(p + 32);
  const char *bad = "table of contents out of range";
  if (h->nt < 1 || h->nt > 4096) return bad;
  if (h->nd > kLimit || h->nf > kLimit || h->pool > kLimit || h->pool_size > kLimit) return bad;
  if (h->pool + h->pool_size > kLimit) return bad;
  u64 children = DPQ_TOC_HEADER_SIZE + (u64)DPQ_TITLE_SIZE * h->nt + DPQ_DIR_SIZE * h->nd + DPQ_FILE_SIZE * h->nf;
  if (children > h->pool) return bad;
  if (h->toc > file_size || h->pool + h->pool_size > file_size - h->toc) return bad;
  return nullptr;
}

const char *dpq_walk_block(const u8 *block, const DpqHead *h, u64 file_size, DpqTrees *out) {
  memset(out, 0, sizeof *out);
  const u8 *title = block + DPQ_TOC_HEADER_SIZE + (u64)DPQ_TITLE_SIZE * (h->nt - 1);
  Walk w{};
  w.t = block;
  w.size = h->pool + h->pool_size;
  w.nd = h->nd;
  w.nf = h->nf;
  w.dirs = DPQ_TOC_HEADER_SIZE + (u64)DPQ_TITLE_SIZE * h->nt;
  w.files = w.dirs + DPQ_DIR_SIZE * h->nd;
  w.children = w.files + DPQ_FILE_SIZE * h->nf;
  w.pool = h->pool;
  w.pool_size = h->pool_size;
  w.file_size = file_size;
  w.path_budget = kPathBytesPerBlockByte * w.size;
  if (w.path_budget < kPathBytesFloor) w.path_budget = kPathBytesFloor;
  if (w.path_budget > kLimit) w.path_budget = kLimit;
  w.seen = (u8 *)malloc(h->nd / 8 + 1);
  w.seen_file = (u8 *)malloc(h->nf / 8 + 1);
  if (!w.seen || !w.seen_file) {
    free(w.seen);
    free(w.seen_file);
    return "memory";
  }
  memset(w.seen_file, 0, h->nf / 8 + 1);  // a file belongs to one part
  for (int part = 0; part < 2; ++part) {
    memset(w.seen, 0, h->nd / 8 + 1);
    w.out = nullptr;
    w.n = w.cap = 0;
    w.depth = 0;
    walk(&w, rd32(title + (part == 0 ? 12 : 16)), "");
    if (w.err) {
      free_rows(w.out, w.n);
      break;
    }
    if (w.n) qsort(w.out, w.n, sizeof *w.out, by_name);
    for (size_t i = 1; i < w.n && !w.err; ++i) {
      if (strcmp(w.out[i - 1].name, w.out[i].name) == 0) w.err = "two files with the same path";
    }
    if (w.err) {
      free_rows(w.out, w.n);
      break;
    }
    out->part[part] = w.out;
    out->count[part] = w.n;
  }
  free(w.seen);
  free(w.seen_file);
  if (w.err) {
    dpq_trees_free(out);
    return w.err;
  }
  out->title = rd64(title);
  out->version = rd32(title + 20);
  return nullptr;
}

void dpq_trees_free(DpqTrees *t) {
  for (int part = 0; part < 2; ++part) {
    free_rows(t->part[part], t->count[part]);
    t->part[part] = nullptr;
    t->count[part] = 0;
  }
}
