// --probe-vkexec: the records the parts build as the front end would, and op streams.
#include <cstdio>

#include "gfx/qgx/tex/qgx_tex.h"
#include "probes/vk_exec_probe_int.h"

namespace vkexec_probe {

namespace {
// The last MiB of the 16 MiB heap holds the records; no part's memory reaches it.
constexpr u64 REC_AREA = 15 * MiB;
}  // namespace

// Slots are 256 bytes apart, so a record must not outgrow that. Texture records start 64 KiB
// further on, well past the 8 pool slots.
pool_t *pool_rec(int slot) { return (pool_t *)at(g_heap + REC_AREA + (u64)slot * 256); }
tex_t *tex_rec(int slot) { return (tex_t *)at(g_heap + REC_AREA + 64 * KiB + (u64)slot * 256); }

// Clears the whole slot, since slots are reused from part to part, and fills each field before
// pool_init sees the record.
pool_t *pool_make(int slot, u32 flags, u64 mem, u64 size, u64 game_mem, u64 span, const char *what) {
  pool_t *p = pool_rec(slot);
  memset(p, 0, 256);
  p->magic = QGX_POOL_MAGIC;
  p->flags = flags;
  p->mem = mem;
  p->size = size;
  p->game_mem = game_mem;
  p->span = span;
  if (!be->pool_init(p)) {
    fail("%s", what);
    return nullptr;
  }
  return p;
}

// Only builds the record; nothing is sent to the back end. The layout is computed from the
// description, so callers can compare L.size with their pool space before using the texture.
tex_t *tex_make(int slot, const pool_t *pool, u64 off, i32 format, u32 w, u32 h, u32 layers, u32 levels, u32 flags,
                u64 serial) {
  tex_t *t = tex_rec(slot);
  memset(t, 0, sizeof *t);
  t->magic = QGX_TEX_MAGIC;
  t->d.target = layers > 1 ? QGX_TEXTURE_TARGET_2D_ARRAY : QGX_TEXTURE_TARGET_2D;
  t->d.format = format;
  t->d.flags = (i32)flags;
  t->d.width = w;
  t->d.height = h;
  t->d.depth = layers;
  t->d.levels = levels;
  qgx_tex_layout(&t->d, &t->L);
  t->mem = pool->mem + off;
  t->pool = (u64)(uintptr_t)pool;
  t->off = (i64)off;
  t->serial = serial;
  return t;
}

u32 float_bits(float f) {
  u32 u;
  memcpy(&u, &f, 4);
  return u;
}

// Rounds header plus payload up to whole 8-byte words, with zero padding: 12 payload bytes give 8
// + 12 + 7 = 27, masked to 24, or three words.
void Stream::put(u32 code, const void *payload, size_t n) {
  const size_t bytes = (8 + n + 7) & ~(size_t)7;
  const size_t w0 = words_.size();
  words_.resize(w0 + bytes / 8, 0);
  op_hdr h{code, (u32)bytes};
  memcpy(&words_[w0], &h, sizeof h);
  if (n) memcpy((u8 *)&words_[w0] + 8, payload, n);
}

// Appends END, so a stream can be submitted only once. cpu_synced comes after a successful wait
// and before the caller reads results.
int submit_wait(Stream &s) {
  const u64 h = s.end();
  const u64 f = be->submit(&h, 1);
  if (!be->fence_wait(f, WAIT_NS)) return 0;
  be->cpu_synced(f);
  return 1;
}

}  // namespace vkexec_probe
