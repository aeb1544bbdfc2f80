// Opening DPQ packages and reading their rows.
#include "sdk/fs/dpq.h"

#include <cstdlib>
#include <cstring>

#include "core/base/host.h"
#include "platform/plat_fs.h"
#include "platform/plat_thread.h"
#include "sdk/fs/dpq_int.h"

// Opens DPQ packages, keeps them in a process-wide list and hands out their rows and file bytes.
// dpq_open looks the path up under the lock and, if it is new, has load check the header, then the
// table of contents, then walk its block into two row arrays that the Dpq takes over. The read
// calls take such a row and fetch its bytes by positioned reads, either directly or through the
// zstd decoder, with read_row as its source. The lock guards only the list; the read calls don't
// take it.
bool dpq_pread_full(PlatFile *f, u64 offset, void *buf, u64 len) {
  u8 *p = (u8 *)buf;
  for (u64 done = 0; done < len;) {
    // A length of 20 MiB goes out as 8, 8 and 4 MiB. A short read is no error: the loop goes on
    // from the bytes it got.
    u32 n = len - done < DPQ_PIECE ? (u32)(len - done) : DPQ_PIECE;
    int got = plat_file_pread(f, p + done, n, offset + done);
    if (got <= 0) return false;
    done += (u64)got;
  }
  return true;
}

struct Dpq {
  char *path;
  PlatFile *f;
  u64 file_size;
  PackEntry *part[2];
  size_t count[2];
  Dpq *next;
};

namespace {


PlatMutex lock;
Dpq *opened GUARDED_BY(lock);

// Lets the decoder count positions from the start of a row's stored bytes, while read_row adds the
// row's place in the file.
struct RowSource {
  PlatFile *f;
  u64 offset;
};

bool read_row(void *ctx, u64 pos, void *buf, size_t len) {
  RowSource *s = (RowSource *)ctx;
  return dpq_pread_full(s->f, s->offset + pos, buf, len);
}

// The checked and walked package, or NULL and the error text.
const char *load(PlatFile *f, u64 file_size, DpqTrees *trees) {
  // Sized for the larger of the two headers, since both are read into it in turn.
  u8 head[DPQ_TOC_HEADER_SIZE];
  u64 toc = 0;
  if (!dpq_pread_full(f, 0, head, DPQ_HEADER_SIZE)) return "no DPQ magic";
  const char *err = dpq_check_header(head, DPQ_HEADER_SIZE, &toc);
  if (err) return err;
  DpqHead h{};
  h.toc = toc;
  if (!dpq_pread_full(f, toc, head, DPQ_TOC_HEADER_SIZE)) return "no TOC";
  err = dpq_check_toc(head, DPQ_TOC_HEADER_SIZE, file_size, &h);
  if (err) return err;
  u64 size = h.pool + h.pool_size;
  // At least one byte is requested, so a null pointer can only mean that memory ran out.
  u8 *block = (u8 *)malloc(size ? size : 1);
  if (!block || !dpq_pread_full(f, toc, block, size)) {
    free(block);
    return "table of contents unreadable";
  }
  err = dpq_walk_block(block, &h, file_size, trees);
  // The block goes away here on success too, so the rows and names in trees must not point into
  // it.
  free(block);
  return err;
}

}  // namespace

bool dpq_is(const char *path) {
  if (!path) return false;
  PlatFile *f = plat_file_open(path);
  if (!f) return false;
  u8 magic[4];
  // A file shorter than 4 bytes fails the length test before the magic is compared.
  bool yes = plat_file_pread(f, magic, 4, 0) == 4 && memcmp(magic, "DPQ\x01", 4) == 0;
  plat_file_close(f);
  return yes;
}

Dpq *dpq_open(const char *path) {
  // Held through the whole load, so two threads asking for the same new path can't both open it.
  // Paths are compared as text: two spellings of one file give two packages.
  plat_mutex_lock(&lock);
  Dpq *p = opened;
  while (p && strcmp(p->path, path) != 0) p = p->next;
  if (p) {
    plat_mutex_unlock(&lock);
    return p;
  }
  PlatFile *f = plat_file_open(path);
  PlatFileId id{};
  if (!f || !plat_file_id(f, &id)) {
    if (f) plat_file_close(f);
    plat_mutex_unlock(&lock);
    rt_log("DPQ %s: cannot open", path);
    return nullptr;
  }
  DpqTrees t{};
  const char *err = load(f, id.size, &t);
  p = err ? nullptr : (Dpq *)calloc(1, sizeof *p);
  char *copy = p ? strdup(path) : nullptr;
  if (!err && !copy) err = "memory";
  if (err) {
    free(p);
    // t starts zeroed, so this also runs when load stopped before the walk.
    dpq_trees_free(&t);
    plat_file_close(f);
    plat_mutex_unlock(&lock);
    rt_log("DPQ %s: %s", path, err);
    return nullptr;
  }
  p->path = copy;
  p->f = f;
  p->file_size = id.size;
  for (int i = 0; i < 2; ++i) {
    p->part[i] = t.part[i];
    p->count[i] = t.count[i];
  }
  // Linked in only once all fields are set. A failed open leaves nothing in the list, and the next
  // call tries again.
  p->next = opened;
  opened = p;
  plat_mutex_unlock(&lock);
  rt_log("DPQ %s: title %016llx v%u, %zu exefs and %zu romfs files", path, (unsigned long long)t.title, t.version,
         t.count[0], t.count[1]);
  return p;
}

size_t dpq_entries(Dpq *pkg, int part, const PackEntry **out) {
  // Any other part would index outside the two-element arrays. The rows handed out still belong to
  // the package.
  if (part != PACK_EXEFS && part != PACK_ROMFS) {
    *out = nullptr;
    return 0;
  }
  *out = pkg->part[part];
  return pkg->count[part];
}

PlatFile *dpq_file(Dpq *pkg) { return pkg->f; }

void *dpq_read(Dpq *pkg, const PackEntry *row) {
  void *buf = nullptr;
  if (row->kind == PACK_WHOLE) {
    RowSource src{pkg->f, row->offset};
    buf = dpq_unzstd(read_row, &src, row->stored, row->size);
    if (!buf) rt_log("DPQ %s: cannot decompress %s", pkg->path, row->name);
    return buf;
  }
  buf = malloc(row->size ? (size_t)row->size : 1);
  // A raw row's bytes are the file itself, so size is also the length to read; a failure here
  // returns NULL without a log line.
  if (buf && !dpq_pread_full(pkg->f, row->offset, buf, row->size)) {
    free(buf);
    buf = nullptr;
  }
  return buf;
}

namespace {

// fn of a piecewise read, noting whether it refused a piece (then the row itself is not at fault).
struct Taker {
  PackPieceFn fn;
  void *ctx;
  bool refused;
};

bool take(void *ctx, const void *data, size_t len) {
  Taker *t = (Taker *)ctx;
  if (t->fn(t->ctx, data, len)) return true;
  // Recorded because the decoder returns false both for bad data and for a refused piece, and only
  // the former is logged.
  t->refused = true;
  return false;
}

}  // namespace

bool dpq_read_pieces(Dpq *pkg, const PackEntry *row, PackPieceFn fn, void *ctx) {
  // Other kinds are turned down without a log line and without calling fn.
  if (row->kind != PACK_WHOLE) return false;
  RowSource src{pkg->f, row->offset};
  Taker t{fn, ctx, false};
  if (dpq_unzstd_pieces(read_row, &src, row->stored, row->size, take, &t)) return true;
  if (!t.refused) rt_log("DPQ %s: cannot decompress %s", pkg->path, row->name);
  return false;
}
