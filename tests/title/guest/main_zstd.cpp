// The game's own zstd decoders (at the version's places) and the game code that reaches the host's
// replacements through the patch page, as the translated game's detoured call sites do.
//
// The multi-frame decoder: x0 context, x1 destination, x2 capacity, x3 source, x4 size, x5 raw
// dictionary, x6 its size, x7 prepared dictionary ({?, content, size}); x0 = size or zstd error.
//
// The stream decoder: x0 stream object, x1 source, x2 size, x3 prepared dictionary. The object:
// u8 state (1 start, 2 decoding, 3 failed, 4 finished), u64 +8 output pointer, i32 +16 space left,
// i32 +20 content still to come, u64 +24 decoding context, u64 +32 staging buffer, i32 +40 its
// capacity, i32 +44 its fill. The decoding context holds the decoder at +0 and the next source
// size at +28776. x0 = content still to come, -1 failed, -2 no room, -3 finished.
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>
#include <zstd_errors.h>

#include <cstring>
#include <vector>

#include "core/patch/patch.h"
#include "guest.h"

namespace {

constexpr u64 kNextSize = 28776;

struct Stream {
  u8 state;
  u8 pad[7];
  u64 out;
  i32 space;
  i32 left;
  u64 ctx;
  u64 staging;
  i32 staging_cap;
  i32 staging_fill;
  u64 mirror;
};

void count(int which) { ++guest_ref<u64>(title::main::zstd_guest_calls + 8ull * which); }

void dict_of(u64 ddict, u64 raw, u64 raw_size, const void **dict, size_t *size) {
  *dict = reinterpret_cast<const void *>(raw);
  *size = raw ? raw_size : 0;
  if (ddict) {
    *dict = reinterpret_cast<const void *>(guest_ref<u64>(ddict + 8));
    *size = guest_ref<u64>(ddict + 16);
  }
}

ZSTD_DCtx *context_decoder(u64 ctx) {
  u64 &slot = guest_ref<u64>(ctx);
  if (!slot) slot = reinterpret_cast<u64>(ZSTD_createDCtx());
  return reinterpret_cast<ZSTD_DCtx *>(slot);
}

i32 failed(Stream *s, i32 code) {
  s->state = 3;
  return code;
}

// Feeds bytes in the sizes the decoder asks for, staging what does not make a whole piece.
i32 feed(Stream *s, ZSTD_DCtx *d, const u8 *src, size_t size) {
  u8 *staging = reinterpret_cast<u8 *>(s->staging);
  while (size > 0) {
    const size_t need = ZSTD_nextSrcSizeToDecompress(d);
    if (need == 0) return failed(s, -1);
    const size_t fill = (size_t)s->staging_fill;
    const u8 *piece = src;
    if (fill > 0 || size < need) {
      if ((size_t)s->staging_cap < need) return failed(s, -1);
      const size_t take = need - fill < size ? need - fill : size;
      memcpy(staging + fill, src, take);
      src += take;
      size -= take;
      s->staging_fill = (i32)(fill + take);
      if (fill + take < need) break;
      piece = staging;
      s->staging_fill = 0;
    } else {
      src += need;
      size -= need;
    }
    const size_t r = ZSTD_decompressContinue(d, reinterpret_cast<void *>(s->out), s->space > 0 ? (size_t)s->space : 0,
                                             piece, need);
    if (ZSTD_isError(r)) return failed(s, ZSTD_getErrorCode(r) == ZSTD_error_dstSize_tooSmall ? -2 : -1);
    s->out += r;
    s->space -= (i32)r;
    s->left -= (i32)r;
  }
  const size_t next = ZSTD_nextSrcSizeToDecompress(d);
  guest_ref<u64>(s->ctx + kNextSize) = next;
  if (next == 0) s->state = 4;
  return s->left;
}

}  // namespace

void main_zstd_multiframe(Cpu *c) {
  count(0);
  thread_local ZSTD_DCtx *d = ZSTD_createDCtx();
  const void *dict;
  size_t dict_size;
  dict_of(c->x[7], c->x[5], c->x[6], &dict, &dict_size);
  c->x[0] = ZSTD_decompress_usingDict(d, reinterpret_cast<void *>(c->x[1]), c->x[2],
                                      reinterpret_cast<const void *>(c->x[3]), c->x[4], dict, dict_size);
}

void main_zstd_stream(Cpu *c) {
  count(1);
  Stream *s = reinterpret_cast<Stream *>(c->x[0]);
  const u8 *src = reinterpret_cast<const u8 *>(c->x[1]);
  size_t size = c->x[2];
  i32 r;
  if (s->state == 4) {
    r = -3;
  } else if (s->state == 3) {
    r = -1;
  } else if (s->state == 1) {
    // The frame header may come in pieces: it waits in the staging buffer until it is whole.
    const size_t fill = (size_t)s->staging_fill;
    std::vector<u8> head(fill + size);
    memcpy(head.data(), reinterpret_cast<const u8 *>(s->staging), fill);
    memcpy(head.data() + fill, src, size);
    ZSTD_frameHeader h;
    const size_t hr = ZSTD_getFrameHeader(&h, head.data(), head.size());
    if (ZSTD_isError(hr) || (hr == 0 && h.frameContentSize > 0x7fffffff)) {
      r = failed(s, -1);
    } else if (hr > 0) {
      if ((size_t)s->staging_cap < head.size()) {
        r = failed(s, -1);
      } else {
        memcpy(reinterpret_cast<u8 *>(s->staging) + fill, src, size);
        s->staging_fill = (i32)head.size();
        r = s->left;
      }
    } else {
      ZSTD_DCtx *d = context_decoder(s->ctx);
      const void *dict;
      size_t dict_size;
      dict_of(c->x[3], 0, 0, &dict, &dict_size);
      ZSTD_decompressBegin_usingDict(d, dict, dict_size);
      s->left = (i32)h.frameContentSize;
      s->staging_fill = 0;
      s->state = 2;
      r = feed(s, d, head.data(), head.size());
    }
  } else {
    r = feed(s, context_decoder(s->ctx), src, size);
  }
  c->x[0] = (u32)r;
}

// The game's detoured call sites: the same arguments, a branch into the patch page's slot.
void main_zstd_call_multi(Cpu *c) {
  GuestSaved saved(c);
  guest_call(c, title_patch_slot(PATCH_ZSTD_MULTIFRAME), title::main::zstd_call_multi + 0x10);
}

void main_zstd_call_stream(Cpu *c) {
  GuestSaved saved(c);
  guest_call(c, title_patch_slot(PATCH_ZSTD_STREAM), title::main::zstd_call_stream + 0x10);
}
