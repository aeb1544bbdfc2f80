// Calling the host zstd decoders as the patch page does, with a stand-in for the game's own
// decoders that records every hand-back.
#pragma once

#include <atomic>
#include <cstring>

#include "cpu/cpu.h"
#include "sdk/ov/ov_zstd_int.h"

namespace zt {

// What the stand-in saw and how it answers.
struct GuestSide {
  std::atomic<int> calls[2];  // multi-frame, stream
  u64 regs[2][8];             // x0..x7 of the last call of each
  u64 answer;                 // x0 of a stream hand-back
  bool decode;                // multi-frame hand-backs decode with libzstd (as the game does)
  bool corrupt;               // ... and then flip the first byte written
};

inline GuestSide &guest_side() {
  static GuestSide g;
  return g;
}

inline u64 stand_in(Cpu *c, int which) {
  GuestSide &g = guest_side();
  g.calls[which].fetch_add(1);
  for (int i = 0; i < 8; ++i) g.regs[which][i] = c->x[i];
  if (which == 1 || !g.decode) return g.answer;
  const void *dict = reinterpret_cast<const void *>(c->x[5]);
  size_t dict_size = c->x[5] ? c->x[6] : 0;
  if (c->x[7]) {
    const ZstdGameDict *d = reinterpret_cast<const ZstdGameDict *>(c->x[7]);
    dict = reinterpret_cast<const void *>(d->content);
    dict_size = d->size;
  }
  ZSTD_DCtx *d = ZSTD_createDCtx();
  const size_t r = ZSTD_decompress_usingDict(d, reinterpret_cast<void *>(c->x[1]), c->x[2],
                                             reinterpret_cast<const void *>(c->x[3]), c->x[4], dict, dict_size);
  ZSTD_freeDCtx(d);
  if (g.corrupt && !ZSTD_isError(r) && r > 0) *reinterpret_cast<u8 *>(c->x[1]) ^= 0xFF;
  return r;
}

// Installs the stand-in with its defaults (no decoding, answer 0) and the check mode off.
inline void use_stand_in() {
  GuestSide &g = guest_side();
  g.calls[0] = g.calls[1] = 0;
  memset(g.regs, 0, sizeof g.regs);
  g.answer = 0;
  g.decode = g.corrupt = false;
  zstd_set_guest(stand_in);
  zstd_set_check_mode(0);
}

// A multi-frame call through the patch page's slot function: x0 = its answer.
inline u64 multiframe(u64 dst, u64 cap, u64 src, u64 size, u64 dict = 0, u64 dict_size = 0, u64 ddict = 0,
                      u64 dctx = 0x1230) {
  Cpu c{};
  const u64 args[8] = {dctx, dst, cap, src, size, dict, dict_size, ddict};
  for (int i = 0; i < 8; ++i) c.x[i] = args[i];
  host_multiframe(&c);
  return c.x[0];
}

// A stream call: x0 as the game reads it (a 32-bit value).
inline i32 stream(u64 obj, u64 src, u64 size, u64 ddict = 0) {
  Cpu c{};
  c.x[0] = obj;
  c.x[1] = src;
  c.x[2] = size;
  c.x[3] = ddict;
  host_stream(&c);
  return (i32)(u32)c.x[0];
}

}  // namespace zt
