// Reads of zstd rows: a streaming decoder per call, fed in pieces of at most 8 MiB, that either
// fills one buffer with the whole file or hands the file on in pieces as it comes out.
#include <zstd.h>

#include <cstdlib>

#include "sdk/fs/dpq_int.h"

namespace {

constexpr size_t kPiece = 8u << 20;
constexpr size_t kFirstOut = 1u << 20;

// Where the decoded bytes go. Without fn, p holds the whole file: sized at once from the size the
// frame declares (checked against the row's), else grown with what the frame yields, so that a
// row claiming a huge size with a small frame costs no huge allocation. With fn, p is a window
// handed to fn each time it fills. limit is size + 1: a frame that yields that many bytes is
// longer than its row.
struct Out {
  u8 *p;
  size_t cap;
  u64 limit;
  u64 handed;  // bytes given to fn so far
  PackPieceFn fn;
  void *fn_ctx;
};

// Room for more output in ob.
bool room(Out *o, ZSTD_outBuffer *ob) {
  if (o->fn) {
    if (o->handed + ob->pos >= o->limit) return false;
    if (ob->pos && !o->fn(o->fn_ctx, o->p, ob->pos)) return false;
    o->handed += ob->pos;
    ob->pos = 0;
    return true;
  }
  if (o->cap == o->limit) return false;
  size_t cap = o->cap > o->limit / 2 ? (size_t)o->limit : o->cap * 2;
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
      if (ob.pos == ob.size && !room(o, &ob)) return false;
      size_t in_was = ib.pos, out_was = ob.pos;
      size_t r = ZSTD_decompressStream(d, &ob, &ib);
      if (ZSTD_isError(r)) return false;
      if (r == 0) done = true;
      else if (ib.pos == in_was && ob.pos == out_was && ob.pos < ob.size) return false;  // stuck
    }
  }
  // All input is in: what the decoder still holds must come out now, or the frame was cut short.
  while (!done) {
    if (ob.pos == ob.size && !room(o, &ob)) return false;
    ZSTD_inBuffer ib{in, 0, 0};
    size_t out_was = ob.pos;
    size_t r = ZSTD_decompressStream(d, &ob, &ib);
    if (ZSTD_isError(r)) return false;
    if (r == 0) done = true;
    else if (ob.pos == out_was && ob.pos < ob.size) return false;
  }
  if (o->handed + ob.pos != o->limit - 1) return false;
  return !o->fn || ob.pos == 0 || o->fn(o->fn_ctx, o->p, ob.pos);
}

// Decodes into o (its buffer not yet made): the first piece read, the declared size checked,
// the buffer made and the frame decoded. False on any failure; o->p is then the caller's to free.
bool run(DpqReadFn read, void *ctx, u64 stored, u64 size, Out *o) {
  if (size >= SIZE_MAX - 1 || stored == 0) return false;
  size_t first = stored < kPiece ? (size_t)stored : kPiece;
  u8 *in = (u8 *)malloc(first);
  if (!in || !read(ctx, 0, in, first)) {
    free(in);
    return false;
  }
  // A frame that declares another size fails before any output buffer exists.
  unsigned long long declared = ZSTD_getFrameContentSize(in, first);
  if (declared == ZSTD_CONTENTSIZE_ERROR || (declared != ZSTD_CONTENTSIZE_UNKNOWN && declared != size)) {
    free(in);
    return false;
  }
  o->limit = size + 1;
  if (o->fn) o->cap = o->limit < kPiece ? (size_t)o->limit : kPiece;
  else if (declared != ZSTD_CONTENTSIZE_UNKNOWN) o->cap = (size_t)o->limit;
  else o->cap = o->limit < kFirstOut ? (size_t)o->limit : kFirstOut;
  o->p = (u8 *)malloc(o->cap);
  ZSTD_DCtx *d = ZSTD_createDCtx();
  bool ok = o->p && d && decode(d, read, ctx, stored, o, in);
  ZSTD_freeDCtx(d);
  free(in);
  return ok;
}

}  // namespace

void *dpq_unzstd(DpqReadFn read, void *ctx, u64 stored, u64 size) {
  Out o{};
  if (run(read, ctx, stored, size, &o)) return o.p;
  free(o.p);
  return nullptr;
}

bool dpq_unzstd_pieces(DpqReadFn read, void *ctx, u64 stored, u64 size, PackPieceFn fn, void *fn_ctx) {
  Out o{};
  o.fn = fn;
  o.fn_ctx = fn_ctx;
  bool ok = run(read, ctx, stored, size, &o);
  free(o.p);
  return ok;
}
