// Whole reads of zstd rows: a streaming decoder per call, fed in pieces of at most 8 MiB.
#include <zstd.h>

#include <cstdlib>

#include "sdk/fs/dpq_int.h"

namespace {

constexpr size_t kPiece = 8u << 20;

// The output buffer grows with what the frame yields, up to size + 1 bytes (the extra byte
// catches a frame that yields more than size), so a row that claims a huge size with a small
// frame costs no huge allocation.
struct Out {
  u8 *p;
  size_t cap, limit;
};

bool grow(Out *o, ZSTD_outBuffer *ob) {
  if (o->cap == o->limit) return false;
  size_t cap = o->cap > o->limit / 2 ? o->limit : o->cap * 2;
  u8 *p = (u8 *)realloc(o->p, cap);
  if (!p) return false;
  o->p = p;
  o->cap = cap;
  ob->dst = p;
  ob->size = cap;
  return true;
}

// One decode of the stored bytes; the first piece is in `in` already.
bool decode(ZSTD_DCtx *d, DpqReadFn read, void *ctx, u64 stored, Out *o, u8 *in) {
  if (ZSTD_isError(ZSTD_DCtx_setParameter(d, ZSTD_d_windowLogMax, 31))) return false;
  ZSTD_outBuffer ob{o->p, o->cap, 0};
  bool done = false;  // the frame ended and all its bytes are out
  for (u64 pos = 0; pos < stored;) {
    size_t n = stored - pos < kPiece ? (size_t)(stored - pos) : kPiece;
    if (pos > 0 && !read(ctx, pos, in, n)) return false;
    pos += n;
    ZSTD_inBuffer ib{in, n, 0};
    while (ib.pos < ib.size) {
      if (done) return false;  // bytes after the frame: a second frame or junk
      if (ob.pos == ob.size && !grow(o, &ob)) return false;
      size_t in_was = ib.pos, out_was = ob.pos;
      size_t r = ZSTD_decompressStream(d, &ob, &ib);
      if (ZSTD_isError(r)) return false;
      if (r == 0) done = true;
      else if (ib.pos == in_was && ob.pos == out_was && ob.pos < ob.size) return false;  // stuck
    }
  }
  // All input is in: what the decoder still holds must come out now, or the frame was cut short.
  while (!done) {
    if (ob.pos == ob.size && !grow(o, &ob)) return false;
    ZSTD_inBuffer ib{in, 0, 0};
    size_t out_was = ob.pos;
    size_t r = ZSTD_decompressStream(d, &ob, &ib);
    if (ZSTD_isError(r)) return false;
    if (r == 0) done = true;
    else if (ob.pos == out_was && ob.pos < ob.size) return false;
  }
  return ob.pos == o->limit - 1;
}

}  // namespace

void *dpq_unzstd(DpqReadFn read, void *ctx, u64 stored, u64 size) {
  if (size >= SIZE_MAX - 1 || stored == 0) return nullptr;
  size_t first = stored < kPiece ? (size_t)stored : kPiece;
  u8 *in = (u8 *)malloc(first);
  if (!in || !read(ctx, 0, in, first)) {
    free(in);
    return nullptr;
  }
  // A frame that declares another size fails before any output buffer exists.
  unsigned long long declared = ZSTD_getFrameContentSize(in, first);
  if (declared == ZSTD_CONTENTSIZE_ERROR || (declared != ZSTD_CONTENTSIZE_UNKNOWN && declared != size)) {
    free(in);
    return nullptr;
  }
  Out o{nullptr, 0, (size_t)size + 1};
  o.cap = o.limit < (1u << 20) ? o.limit : (1u << 20);
  o.p = (u8 *)malloc(o.cap);
  ZSTD_DCtx *d = ZSTD_createDCtx();
  bool ok = o.p && d && decode(d, read, ctx, stored, &o, in);
  ZSTD_freeDCtx(d);
  free(in);
  if (!ok) {
    free(o.p);
    return nullptr;
  }
  return o.p;
}
