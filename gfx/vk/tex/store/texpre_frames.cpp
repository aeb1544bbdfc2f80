// BC7 files as runs of independent zstd frames: the walk over a file's frames, their decoding on
// several threads, and the cutting of a texture's bytes into 4 MiB frames.
#include <zstd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>

#include "gfx/vk/tex/store/texpre_int.h"

// Checks the frames of a BC7 file without decompressing them, decodes them in parallel, and cuts
// new data into such frames. The walk fills a table of source and destination ranges; the
// destinations follow one another without overlap, so the decoding threads can share one output
// buffer and need only an atomic counter to divide the work. The walk must succeed before the
// decode, which takes the table's offsets and sizes unchecked.
u32 texpre_frames_cap(u64 size) { return (u32)std::min<u64>(size / TEXPRE_FRAME_BYTES + 2, 0xFFFFFFFFu); }

u32 texpre_frames_walk(const u8 *file, u64 n, u64 size, TexpreFrame *out, u32 cap, const char **cause) {
  u64 pos = 0, dst = 0;
  u32 k = 0;
  while (pos < n) {
    if (k == cap) {
      *cause = "it has more frames than its size allows";
      return 0;
    }
    const size_t cs = ZSTD_findFrameCompressedSize(file + pos, (size_t)(n - pos));
    if (ZSTD_isError(cs)) {
      *cause = "a frame is damaged or cut short";
      return 0;
    }
    const unsigned long long ds = ZSTD_getFrameContentSize(file + pos, (size_t)(n - pos));
    if (ds == ZSTD_CONTENTSIZE_UNKNOWN || ds == ZSTD_CONTENTSIZE_ERROR) {
      *cause = "a frame does not declare its size";
      return 0;
    }
    // dst never exceeds size here, so the subtraction cannot wrap, as dst + ds could with a huge
    // declared size.
    if (ds > size - dst) {
      *cause = "its frames hold more bytes than the texture";
      return 0;
    }
    out[k++] = TexpreFrame{pos, cs, dst, ds};
    pos += cs;
    dst += ds;
  }
  if (k == 0) {
    *cause = "it holds no frame";
    return 0;
  }
  if (dst != size) {
    *cause = "its frames hold fewer bytes than the texture";
    return 0;
  }
  return k;
}

namespace {

struct Decode {
  const u8 *file;
  const TexpreFrame *f;
  u32 k;
  u8 *dst;
  std::atomic<u32> next{0};
  std::atomic<u32> bad{0};
};

// Takes frames until none is left.
void frame_worker(void *arg) {
  Decode *d = (Decode *)arg;
  // Each fetch_add hands out an index once, and a worker stops at the first index of k or more.
  // Relaxed order is enough because the counter only divides the work.
  for (u32 i; (i = d->next.fetch_add(1, std::memory_order_relaxed)) < d->k;) {
    const TexpreFrame &f = d->f[i];
    const size_t got = ZSTD_decompress(d->dst + f.dst, (size_t)f.dsize, d->file + f.src, (size_t)f.csize);
    if (ZSTD_isError(got) || got != f.dsize) d->bad.fetch_add(1, std::memory_order_relaxed);
  }
}

}  // namespace

u32 texpre_frames_decode(const u8 *file, const TexpreFrame *f, u32 k, u8 *dst, u32 *threads) {
  Decode d;
  d.file = file;
  d.f = f;
  d.k = k;
  d.dst = dst;
  PlatThread *t[TEXPRE_LOAD_THREADS];
  // The caller decodes too, so 3 frames ask for 2 threads and 20 frames for 7.
  const u32 want = std::min<u32>(k ? k - 1 : 0, TEXPRE_LOAD_THREADS);
  u32 started = 0;
  for (u32 i = 0; i < want; i++) {
    t[started] = plat_thread_new(frame_worker, &d, "texpre-load");
    if (t[started]) started++;
  }
  frame_worker(&d);
  // d lives on this stack, so every started thread must end before the return.
  for (u32 i = 0; i < started; i++) plat_thread_join(t[i]);
  if (threads) *threads = started + 1;
  return d.bad.load();
}

u8 *encode_frames(const u8 *buf, u64 n, int level, u64 *zn) {
  u64 bound = 0;
  for (u64 at = 0; at < n; at += TEXPRE_FRAME_BYTES)
    bound += ZSTD_compressBound((size_t)std::min<u64>(TEXPRE_FRAME_BYTES, n - at));
  u8 *out = (u8 *)malloc(bound ? bound : 1);
  if (!out) return nullptr;
  u64 len = 0;
  for (u64 at = 0; at < n; at += TEXPRE_FRAME_BYTES) {
    const size_t piece = (size_t)std::min<u64>(TEXPRE_FRAME_BYTES, n - at);
    // Each call writes one complete frame that declares its content size, as the walk demands: 10
    // MiB becomes frames of 4, 4 and 2 MiB.
    const size_t z = ZSTD_compress(out + len, (size_t)(bound - len), buf + at, piece, level);
    if (ZSTD_isError(z)) {
      free(out);
      return nullptr;
    }
    len += z;
  }
  *zn = len;
  return out;
}
