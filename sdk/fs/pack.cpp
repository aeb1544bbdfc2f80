// The package front end: recognises a package, opens it once per path and reads its rows,
// whatever the format. Each format reader sits behind the same four calls (is, open, entries,
// read); a format added later takes its place in the list of tries in pack_open.
#include "sdk/fs/pack.h"

#include <cstdlib>
#include <cstring>

#include "core/base/host.h"
#include "platform/plat_fs.h"
#include "platform/plat_thread.h"
#include "sdk/fs/dpq.h"
#include "sdk/fs/dpq_int.h"
#include "sdk/fs/zj.h"

struct Pack {
  char *path;
  Dpq *dpq;
  ZjPack *zj;
  Pack *next;
};

namespace {

// Also serialises the format readers' opens.
PlatMutex lock;
Pack *opened GUARDED_BY(lock);


}  // namespace

bool pack_is(const char *path) { return dpq_is(path) || zj_is(path); }

Pack *pack_open(const char *path) {
  plat_mutex_lock(&lock);
  Pack *p = opened;
  while (p && strcmp(p->path, path) != 0) p = p->next;
  if (p) {
    plat_mutex_unlock(&lock);
    return p;
  }
  Dpq *d = dpq_is(path) ? dpq_open(path) : nullptr;
  ZjPack *z = !d && zj_is(path) ? zj_open(path) : nullptr;
  if (!d && !z) {
    plat_mutex_unlock(&lock);
    rt_log("pack %s: neither a .dpq nor a .zj package", path);
    return nullptr;
  }
  p = (Pack *)calloc(1, sizeof *p);
  char *copy = p ? strdup(path) : nullptr;
  if (!copy) {
    free(p);
    plat_mutex_unlock(&lock);
    return nullptr;
  }
  p->path = copy;
  p->dpq = d;
  p->zj = z;
  p->next = opened;
  opened = p;
  plat_mutex_unlock(&lock);
  return p;
}

const char *pack_format(const Pack *p) { return p->dpq ? "dpq" : "zj"; }

size_t pack_entries(Pack *p, int part, const PackEntry **out) {
  *out = nullptr;
  if (p->dpq) return dpq_entries(p->dpq, part, out);
  return zj_entries(p->zj, part, out);
}

PlatFile *pack_file(Pack *p) { return p->dpq ? dpq_file(p->dpq) : nullptr; }

void *pack_read_whole(Pack *p, const PackEntry *row) {
  if (row->kind == PACK_WHOLE) return p->dpq ? dpq_read(p->dpq, row) : nullptr;
  void *buf = malloc(row->size ? (size_t)row->size : 1);
  if (!buf) return nullptr;
  if (pack_read_at(p, row, 0, buf, row->size)) return buf;
  free(buf);
  return nullptr;
}

int pack_read_at(Pack *p, const PackEntry *row, u64 offset, void *buf, u64 len) {
  if (offset > row->size || len > row->size - offset) return 0;
  if (len == 0) return 1;
  if (row->kind == PACK_READ) return p->zj ? zj_read_at(p->zj, row, offset, buf, len) : 0;
  if (row->kind != PACK_RAW || !p->dpq) return 0;  // PACK_WHOLE rows are read only whole
  return dpq_pread_full(dpq_file(p->dpq), row->offset + offset, buf, len) ? 1 : 0;
}

int pack_read_pieces(Pack *p, const PackEntry *row, PackPieceFn fn, void *ctx) {
  if (row->kind == PACK_WHOLE) return p->dpq && dpq_read_pieces(p->dpq, row, fn, ctx) ? 1 : 0;
  size_t cap = row->size < DPQ_PIECE ? (size_t)row->size : DPQ_PIECE;
  void *buf = malloc(cap ? cap : 1);
  int ok = buf != nullptr;
  for (u64 done = 0; ok && done < row->size;) {
    size_t n = row->size - done < cap ? (size_t)(row->size - done) : cap;
    ok = pack_read_at(p, row, done, buf, n) && fn(ctx, buf, n);
    done += n;
  }
  free(buf);
  return ok;
}
