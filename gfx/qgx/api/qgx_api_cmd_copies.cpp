// Recording copies: every finished recording is a heap block (copy_prefix, then the stream) named
// by its command handle. Each copy claims one byte of its command buffer's control memory, 64
// bytes apart; when the game adds control memory over a claimed byte again, the copy is released,
// the way the console's handle stops being valid when its control memory is reused. A released
// copy that a submit not yet replayed still uses waits on the zombie list.
#include <cstdlib>
#include <cstring>

#include "core/base/host.h"
#include "gfx/qgx/api/qgx_api.h"
#include "gfx/qgx/api/qgx_api_cmd_copies.h"
#include "gfx/qgx/api/qgx_api_cmd_int.h"
#include "gfx/qgx/api/qgx_hmap.h"
#include "gfx/qgx/api/qgx_hooks.h"
#include "gfx/qgx/api/qgx_submit.h"

PlatMutex copy_lock;

namespace {

// One claimed control range [lo, hi) and the copy that claimed it.
struct cmd_copy {
  u64 lo, hi;
  u64 copy;  // command handle
};
// The copies whose claimed byte lies in one 64 KiB page of control memory.
struct copy_bucket {
  cmd_copy *v;
  u32 n, cap;
};

// Command handle -> its copy_prefix; a handle is live exactly while it is here.
qgx_hmap copy_live GUARDED_BY(copy_lock) = {nullptr, nullptr, 8, 0, 0};
// Control-memory page (address >> 16) -> copy_bucket.
qgx_hmap copy_pages GUARDED_BY(copy_lock) = {nullptr, nullptr, 8, 0, 0};
copy_prefix **zombies GUARDED_BY(copy_lock);
u32 nzombies GUARDED_BY(copy_lock), cap_zombies GUARDED_BY(copy_lock);
u64 ncopies GUARDED_BY(copy_lock), copy_bytes GUARDED_BY(copy_lock), copies_made GUARDED_BY(copy_lock);

constexpr size_t PREFIX = sizeof(copy_prefix);
constexpr u64 CTL_CLAIM = 64;

inline u64 handle_of(copy_prefix *p) { return (u64)(uintptr_t)(p + 1); }

// Checks the finished stream [seg, seg + len) before anything can replay it.
void check_recording(const u8 *seg, size_t len) {
  size_t off = 0;
  for (;;) {
    op_hdr h = {};
    if (len - off >= sizeof h) memcpy(&h, seg + off, sizeof h);
    const bool bad = len - off < sizeof h || h.size < 8 || h.size % 8 || h.op >= OP_COUNT_ || h.op == OP_JUMP ||
                     h.op == OP_CALL || h.size > len - off || (off == 0 && h.op != OP_BEGIN);
    if (bad) rt_fatal("qgx: corrupt recording at %p (op %u size %u)", (const void *)(seg + off), h.op, h.size);
    off += h.size;
    if (h.op == OP_END) break;
  }
  if (off != len) rt_fatal("qgx: recording at %p ends at %zu of %zu bytes", (const void *)seg, off, len);
}

void bucket_add(u64 lo, u64 hi, u64 handle) REQUIRES(copy_lock) {
  const u64 page = lo >> 16;
  copy_bucket *b = (copy_bucket *)qgx_hm_get(&copy_pages, &page);
  if (!b) {
    b = (copy_bucket *)calloc(1, sizeof *b);
    if (!b) rt_fatal("qgx: command copy index");
    qgx_hm_put(&copy_pages, &page, b);
  }
  if (b->n == b->cap) {
    const u32 cap = b->cap ? b->cap * 2 : 8;
    cmd_copy *v = cap > b->cap ? (cmd_copy *)realloc(b->v, (size_t)cap * sizeof *v) : nullptr;
    if (!v) rt_fatal("qgx: command copy index");
    b->v = v;
    b->cap = cap;
  }
  b->v[b->n++] = cmd_copy{lo, hi, handle};
}

// Releases the copies of one bucket whose claimed range meets [m, e); frees the bucket when it
// is left empty.
void release_page(u64 page, u64 m, u64 e, u64 replayed) REQUIRES(copy_lock) {
  copy_bucket *b = (copy_bucket *)qgx_hm_get(&copy_pages, &page);
  if (!b) return;
  for (u32 i = 0; i < b->n;) {
    const cmd_copy c = b->v[i];
    if (!(c.lo < e && m < c.hi)) {
      i++;
      continue;
    }
    copy_prefix *p = (copy_prefix *)qgx_hm_del(&copy_live, &c.copy);
    if (p) {
      ncopies--;
      copy_bytes -= p->bytes;
      p->magic = 0;
      if (copy_used_at(p) > replayed)
        zombie_add(p);
      else
        free(p);
    }
    b->v[i] = b->v[--b->n];  // the moved entry is looked at next
  }
  if (b->n == 0) {
    qgx_hm_del(&copy_pages, &page);
    free(b->v);
    free(b);
  }
}

}  // namespace

copy_prefix *copy_find(u64 handle) { return (copy_prefix *)qgx_hm_get(&copy_live, &handle); }

void zombie_add(copy_prefix *p) {
  if (nzombies == cap_zombies) {
    const u32 cap = cap_zombies ? cap_zombies * 2 : 64;
    copy_prefix **z = cap > cap_zombies ? (copy_prefix **)realloc(zombies, (size_t)cap * sizeof *z) : nullptr;
    if (!z) rt_fatal("qgx: out of memory (released recording copies)");
    zombies = z;
    cap_zombies = cap;
  }
  zombies[nzombies++] = p;
}

void zombie_sweep(u64 replayed) {
  for (u32 i = 0; i < nzombies;) {
    if (copy_used_at(zombies[i]) <= replayed) {
      free(zombies[i]);
      zombies[i] = zombies[--nzombies];
    } else {
      i++;
    }
  }
}

u32 zombie_count(void) { return nzombies; }

u64 cmd_copy_register(cmd_t *o) {
  const size_t len = (size_t)(o->cur - o->seg);
  copy_prefix *p = (copy_prefix *)malloc(PREFIX + len);
  if (!p) rt_fatal("qgx: command copy allocation");
  memcpy(p + 1, o->seg, len);
  check_recording(o->seg, len);
  *p = copy_prefix{QGX_COPY_MAGIC, len, 0, 0, 0};

  const u64 off = o->ctl_used < o->ctl_size ? o->ctl_used : 0;
  const u64 lo = o->ctl + off;
  // Without control memory the claimed range is empty: such a copy is never released.
  const u64 hi = o->ctl ? lo + 1 : 0;
  o->ctl_used += CTL_CLAIM;

  const u64 handle = handle_of(p);
  plat_mutex_lock(&copy_lock);
  p->made_at = qgx_submit_count();
  bucket_add(lo, hi, handle);
  qgx_hm_put(&copy_live, &handle, p);
  ncopies++;
  copy_bytes += len;
  copies_made++;
  if (copies_made % 20000 == 0 && (rt_trace & RT_TRACE_GFX))
    rt_log("qgx: recording copies: %llu made, %llu live, %.1f MiB, submit %llu", (unsigned long long)copies_made,
           (unsigned long long)ncopies, (double)copy_bytes / (1024.0 * 1024.0),
           (unsigned long long)qgx_submit_count());
  plat_mutex_unlock(&copy_lock);
  return handle;
}

void cmd_copies_release(u64 m, u64 size) {
  if (size == 0 || m + size < m) return;
  const u64 e = m + size;
  const u64 first = m >> 16, last = (e - 1) >> 16;
  u64 replayed = gfx_replayed_submits();
  plat_mutex_lock(&copy_lock);
  // Read under the lock: a submit that stamped a copy before we took it has begun its handover
  // by then, and still reads the copy on its own thread until the back end's submit returns.
  replayed = qgx_replayed_cap(replayed);
  zombie_sweep(replayed);
  if (last - first < copy_pages.cap) {
    for (u64 page = first;; page++) {
      release_page(page, m, e, replayed);
      if (page == last) break;
    }
  } else if (copy_pages.n) {
    // A range wider than the index: visit the pages that have buckets instead of every page.
    u64 *pages = (u64 *)malloc((size_t)copy_pages.n * sizeof(u64));
    if (!pages) rt_fatal("qgx: out of memory (released recording copies)");
    u32 n = 0;
    for (u32 s = 0; s < copy_pages.cap; s++) {
      if (!copy_pages.vals[s]) continue;
      u64 page;
      memcpy(&page, copy_pages.keys + (size_t)s * 8, 8);
      if (page >= first && page <= last) pages[n++] = page;
    }
    for (u32 i = 0; i < n; i++) release_page(pages[i], m, e, replayed);
    free(pages);
  }
  plat_mutex_unlock(&copy_lock);
}

int qgx_handle_live(u64 handle) {
  plat_mutex_lock_shared(&copy_lock);
  int live = copy_find(handle) != nullptr;
  plat_mutex_unlock_shared(&copy_lock);
  return live;
}

u64 qgx_handle_bytes(u64 handle) {
  plat_mutex_lock_shared(&copy_lock);
  const copy_prefix *p = copy_find(handle);
  u64 bytes = p ? p->bytes : 0;
  plat_mutex_unlock_shared(&copy_lock);
  return bytes;
}

u64 qgx_stream_handle(const void *ops, size_t n) {
  copy_prefix *p = n <= SIZE_MAX - PREFIX - 16 ? (copy_prefix *)malloc(PREFIX + 16 + n) : nullptr;
  if (!p) rt_fatal("qgx: out of memory (queue order stream, %zu bytes)", n);
  u8 *s = (u8 *)(p + 1);
  qgx_op_put(s, OP_BEGIN, 0);
  if (n) memcpy(s + 8, ops, n);
  qgx_op_put(s + 8 + n, OP_END, 0);
  plat_mutex_lock(&copy_lock);
  const u64 now = qgx_submit_count();
  *p = copy_prefix{0, (u64)n + 16, now, now, 1};
  zombie_add(p);
  plat_mutex_unlock(&copy_lock);
  return handle_of(p);
}

// ---- Test hooks ----

QgxCmdCopyStats qgx_cmd_copy_stats(void) {
  plat_mutex_lock_shared(&copy_lock);
  QgxCmdCopyStats s = {ncopies, copy_bytes, copies_made, nzombies};
  plat_mutex_unlock_shared(&copy_lock);
  return s;
}

void qgx_cmd_copies_reset(void) {
  plat_mutex_lock(&copy_lock);
  qgx_hm_clear(&copy_live, free);
  for (u32 s = 0; s < copy_pages.cap; s++) {
    copy_bucket *b = (copy_bucket *)copy_pages.vals[s];
    if (!b) continue;
    free(b->v);
    free(b);
    copy_pages.vals[s] = nullptr;
  }
  copy_pages.n = 0;
  for (u32 i = 0; i < nzombies; i++) free(zombies[i]);
  nzombies = 0;
  ncopies = copy_bytes = copies_made = 0;
  plat_mutex_unlock(&copy_lock);
}
