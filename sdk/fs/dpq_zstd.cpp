// Whole reads of zstd rows: a streaming decoder per call, fed in pieces of at most 8 MiB.
#include <zstd.h>

#include <cstdlib>

#include "sdk/fs/dpq_int.h"

namespace {

constexpr size_t kPiece = 8u << 20;

// One decode into out[0, size]: the extra byte catches a frame that yields more than size.
bool decode(ZSTD_DCtx *d, DpqReadFn read, void *ctx, u64 stored, u8 *out, u64 size, u8 *in) {
  if (ZSTD_isError(ZSTD_DCtx_setParameter(d, ZSTD_d_windowLogMax, 31))) return false;
  ZSTD_outBuffer ob{out, (size_t)size + 1, 0};
  bool done = false;  // the frame ended and all its bytes are out
  for (u64 pos = 0; pos < stored;) {
    size_t n = stored - pos < kPiece ? (size_t)(stored - pos) : kPiece;
    if (!read(ctx, pos, in, n)) return false;
    pos += n;
    ZSTD_inBuffer ib{in, n, 0};
    while (ib.pos < ib.size) {
      if (done) return false;  // bytes after the frame: a second frame or trailing junk
      size_t in_was = ib.pos, out_was = ob.pos;
      size_t r = ZSTD_decompressStream(d, &ob, &ib);
      if (ZSTD_isError(r) || ob.pos > size) return false;
      if (r == 0) done = true;
      if (!done && ib.pos == in_was && ob.pos == out_was) return false;
    }
  }
  // All input is in; what the decoder still holds must come out now, or the frame was cut short.
  while (!done) {
    ZSTD_inBuffer ib{in, 0, 0};
    size_t out_was = ob.pos;
    size_t r = ZSTD_decompressStream(d, &ob, &ib);
    if (ZSTD_isError(r) || ob.pos > size) return false;
    if (r == 0) done = true;
    else if (ob.pos == out_was) return false;
  }
  return ob.pos == size;
}

}  // namespace

void *dpq_unzstd(DpqReadFn read, void *ctx, u64 stored, u64 size) {
  if (size >= SIZE_MAX - 1 || stored == 0) return nullptr;
  u8 *out = (u8 *)malloc((size_t)size + 1);
  u8 *in = (u8 *)malloc(stored < kPiece ? (size_t)stored : kPiece);
  ZSTD_DCtx *d = ZSTD_createDCtx();
  bool ok = out && in && d && decode(d, read, ctx, stored, out, size, in);
  ZSTD_freeDCtx(d);
  free(in);
  if (!ok) {
    free(out);
    return nullptr;
  }
  return out;
}
