// The host zstd decoders on arbitrary frames: a frame through the multi-frame decoder, then the
// same bytes through the stream decoder in chunks split where the input says, with or without the
// trained dictionary. Nothing may read or write outside the given buffers; whatever the host does
// not take goes to a stand-in for the game's decoder.
//
// Input: u8 flags (bit 0: the prepared dictionary, bit 1: the raw dictionary for the multi-frame
// call), u8 n, then n u16 chunk sizes (little-endian), then the frame. Seeds are the zstd tool's
// frames written at build time into <build>/fuzz/seeds/ov_zstd:
//   fuzz_ov_zstd corpus/ <build>/fuzz/seeds/ov_zstd
#include <sys/mman.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "sdk/ov/ov_zstd_int.h"

namespace {

// Inputs live below the guest end, where the host takes them: a block at 1 GiB (ordinary
// application memory under the address sanitizer).
constexpr u64 kBase = 0x40000000ull, kSize = 64ull << 20;
constexpr u64 kOutCap = 4ull << 20, kStaging = 1ull << 17;

u8 *arena;
ZstdStreamObj *obj;
u8 *ctx, *staging, *out, *frame_at, *dict_at;
ZstdGameDict *prepared;
u64 dict_size;

u64 stand_in(Cpu *, int) { return (u64)-1; }

void set_up() {
  void *p = mmap(reinterpret_cast<void *>(kBase), kSize, PROT_READ | PROT_WRITE,
                 MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE | MAP_NORESERVE, -1, 0);
  if (p != reinterpret_cast<void *>(kBase)) {
    fprintf(stderr, "fuzz_ov_zstd: no memory at %#llx\n", (unsigned long long)kBase);
    abort();
  }
  arena = static_cast<u8 *>(p);
  u8 *at = arena;
  auto take = [&](u64 n) {
    u8 *r = at;
    at += (n + 63) & ~63ull;
    return r;
  };
  obj = reinterpret_cast<ZstdStreamObj *>(take(sizeof(ZstdStreamObj)));
  ctx = take(ZSTD_NEXT_MIRROR + 8);
  staging = take(kStaging);
  out = take(kOutCap);
  prepared = reinterpret_cast<ZstdGameDict *>(take(sizeof(ZstdGameDict)));
  std::ifstream f(KZV_ZSTD_DATA_DIR "/dict", std::ios::binary);
  std::vector<u8> d((std::istreambuf_iterator<char>(f)), {});
  dict_at = take(d.size() + 1);
  if (!d.empty()) memcpy(dict_at, d.data(), d.size());
  dict_size = d.size();
  *prepared = ZstdGameDict{0, reinterpret_cast<u64>(dict_at), dict_size};
  frame_at = take(0);
  zstd_set_guest(stand_in);
  zstd_set_check_mode(0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t n) {
  if (!arena) set_up();
  if (n < 2) return 0;
  const u8 flags = data[0];
  const u64 nsplits = data[1] & 15;
  if (n < 2 + 2 * nsplits) return 0;
  u64 splits[15];
  for (u64 i = 0; i < nsplits; ++i) splits[i] = (u64)data[2 + 2 * i] | (u64)data[3 + 2 * i] << 8;
  const u8 *frame = data + 2 + 2 * nsplits;
  const u64 size = n - 2 - 2 * nsplits;
  if (size > (u64)(arena + kSize - frame_at)) return 0;
  // The frame ends where the block ends, so a read past it is a read past the input.
  u8 *src = arena + kSize - size;
  memcpy(src, frame, size);
  const u64 ddict = (flags & 1) && dict_size ? reinterpret_cast<u64>(prepared) : 0;

  Cpu c{};
  c.x[1] = reinterpret_cast<u64>(out);
  c.x[2] = kOutCap;
  c.x[3] = reinterpret_cast<u64>(src);
  c.x[4] = size;
  if ((flags & 2) && dict_size) {
    c.x[5] = reinterpret_cast<u64>(dict_at);
    c.x[6] = dict_size;
  }
  c.x[7] = ddict;
  host_multiframe(&c);

  memset(obj, 0, sizeof *obj);
  obj->state = ZSTD_ST_START;
  obj->out = reinterpret_cast<u64>(out);
  obj->space = (i32)kOutCap;
  obj->ctx = reinterpret_cast<u64>(ctx);
  obj->staging = reinterpret_cast<u64>(staging);
  obj->staging_cap = (i32)kStaging;
  u64 at = 0;
  for (u64 i = 0; at < size; ++i) {
    const u64 chunk = i < nsplits && splits[i] ? splits[i] : size - at;
    const u64 len = chunk < size - at ? chunk : size - at;
    Cpu s{};
    s.x[0] = reinterpret_cast<u64>(obj);
    s.x[1] = reinterpret_cast<u64>(src + at);
    s.x[2] = len;
    s.x[3] = ddict;
    host_stream(&s);
    at += len;
    const i32 r = (i32)(u32)s.x[0];
    if (r < 0 && obj->state != ZSTD_ST_FAILED && obj->state != ZSTD_ST_DONE && r != -1) abort();
    if (obj->state == ZSTD_ST_DONE || obj->state == ZSTD_ST_FAILED) break;
  }
  // The object's output never runs past its window.
  if (obj->out < reinterpret_cast<u64>(out) || obj->out > reinterpret_cast<u64>(out) + kOutCap) abort();
  return 0;
}
