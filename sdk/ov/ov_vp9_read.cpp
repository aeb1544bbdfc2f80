// Decoder image pools and the reads of a decoded picture out of a slot's pool, as NV12 planes or
// as RGBA.
#include <atomic>
#include <cstring>

#include "core/base/host.h"
#include "cpu/hostfn.h"
#include "gfx/qgx/api/qgx_api_core.h"
#include "gfx/qgx/api/qgx_pool.h"
#include "sdk/ov/ov_rows.h"
#include "sdk/ov/ov_vp9_state.h"

namespace {

using namespace vp9;

// Image pools are little more than addresses here: decoded pictures stay on the host, and a read
// uses the pool's address to find the picture its slot shows. A preference record carries the
// image size to the pool's size calculation and initialisation. Each read holds vp9_lock while it
// looks up the picture and a copy function blanks the destination and fills in the rows that fit,
// then reports the written guest memory to the graphics side. The copy functions need only a
// Vp9Pic and plain buffers, so they run without a guest CPU.
constexpr u32 kPrefMagic = 0x46455250;  // "PREF"

// Bytes that row i of a plane may take: its pitch when the whole row lies inside the buffer,
// else none.
inline u64 room(u64 i, u64 pitch, u64 size) {
  // With pitch 1280 and size 3000, rows 0 and 1 end at 1280 and 2560 and fit, while row 2 would
  // end at 3840 and gets 0. The last row needs its full pitch too, even if its pixels alone would
  // fit. Without the overflow check, a huge pitch could wrap to a small end and pass.
  u64 end;
  if (__builtin_mul_overflow(i + 1, pitch, &end) || end > size) return 0;
  return pitch;
}

inline u8 clamp(int v) { return (u8)(v < 0 ? 0 : v > 255 ? 255 : v); }

void preference(Cpu *c) {
  // The result goes to memory whose address the AArch64 calling convention passes in x8, not to a
  // return register.
  u8 *out = reinterpret_cast<u8 *>(c->x[8]);
  if (!out) rt_fatal("vz::codec::MakeDecodeImagePreference: no result address");
  const u16 w = (u16)arg_x(c, 0), h = (u16)arg_x(c, 1);
  const u32 format = (u32)arg_x(c, 2), mode = (u32)arg_x(c, 3);
  // pref_size and pool_init read these offsets back, so they must change together: width at 0,
  // height at 2, format at 4, mode at 8.
  memcpy(out, &w, 2);
  memcpy(out + 2, &h, 2);
  memcpy(out + 4, &format, 4);
  memcpy(out + 8, &mode, 4);
  memcpy(out + 12, &kPrefMagic, 4);
}

void pref_size(const u8 *pref, u16 *w, u16 *h) {
  *w = *h = 0;
  if (!pref) return;
  memcpy(w, pref, 2);
  memcpy(h, pref + 2, 2);
}

void pool_buffer(Cpu *c) {
  u16 w, h;
  pref_size(arg_p<const u8>(c, 2), &w, &h);
  const u64 wh = (u64)w * h;
  u64 count = (u64)(u32)arg_x(c, 3);
  // A zero or negative 32-bit count is taken as one image.
  if (!count || count > 0x7fffffff) count = 1;
  // Each image is rounded up to whole pages before the multiplication: 1280x720 needs 1382400
  // bytes, rounded to 1384448, and three images take 4153344. With 16-bit sides and the capped
  // count, the product stays below 2^64.
  if (u64 *size = arg_p<u64>(c, 0)) *size = ((wh + wh / 2 + 4095) & ~4095ull) * count;
  if (u64 *align = arg_p<u64>(c, 1)) *align = 4096;
  ret_x(c, 0);
}

void pool_init(Cpu *c) {
  u8 *pool = arg_p<u8>(c, 0);
  const u8 *pref = arg_p<const u8>(c, 3);
  u16 w, h;
  pref_size(pref, &w, &h);
  // Format and mode are only logged; the read function the game calls decides between NV12 and
  // RGBA.
  u32 format = 0, mode = 0;
  if (pref) {
    memcpy(&format, pref + 4, 4);
    memcpy(&mode, pref + 8, 4);
  }
  if (pool) {
    memset(pool, 0, 32);
    memcpy(pool, &w, 2);
    memcpy(pool + 2, &h, 2);
  }
  rt_log("codec: image pool %p %ux%u format %u mode %u count %u", (void *)pool, w, h, format, mode,
         (u32)arg_x(c, 4));
  ret_x(c, 0);
}

// There is nothing to free, as pool_init allocates nothing.
void pool_fini(Cpu *c) { ret_x(c, 0); }

void native_handle(Cpu *c) {
  static std::atomic<int> logged{0};
  // The exchange lets one caller through, so the message appears once even if several threads ask.
  if (!logged.exchange(1))
    rt_log("codec: GetDecoderImagePoolNativeImageHandle (GPU mode of the movie player): handle 0");
  ret_x(c, 0);
}

const char *found_text(int found) { return found == 2 ? "frame" : found == 1 ? "no frame" : "no decoder"; }

void read_nv12(Cpu *c) {
  const u64 pool = arg_x(c, 0);
  // The casts drop the upper register halves. A negative coordinate becomes a large positive one,
  // such as 4294967295 for -1, which lies beyond any picture, and the 64-bit sums made from these
  // values cannot wrap.
  const u64 x = (u32)arg_x(c, 2), y = (u32)arg_x(c, 3), w = (u32)arg_x(c, 4), h = (u32)arg_x(c, 5);
  u8 *luma = arg_p<u8>(c, 6);
  const u64 lpitch = arg_x(c, 7), lsize = arg_x(c, 8);
  u8 *chroma = arg_p<u8>(c, 9);
  const u64 cpitch = arg_x(c, 10), csize = arg_x(c, 11);
  // The lock stays held through the copy because pic points into a host picture buffer, which can
  // be reused for another frame once released.
  plat_mutex_lock(&vp9_lock);
  Vp9Pic pic{};
  const int found = vp9_pool_frame(pool, &pic);
  int n;
  if (throttled(T_READ, &n))
    rt_log("codec: read %d: pool %#llx %ux%u at %u,%u: %s; luma %p+%#llx pitch %llu chroma %p+%#llx pitch "
           "%llu (GPU pool %p)",
           n, (unsigned long long)pool, (u32)w, (u32)h, (u32)x, (u32)y, found_text(found), (void *)luma,
           (unsigned long long)lsize, (unsigned long long)lpitch, (void *)chroma, (unsigned long long)csize,
           (unsigned long long)cpitch, (void *)qgx_pool_find((u64)luma, 1));
  if (found == 2) ov_movie_frame_read(pic.w);
  vp9_read_nv12(found == 2 ? &pic : nullptr, x, y, w, h, luma, lpitch, lsize, chroma, cpitch, csize);
  plat_mutex_unlock(&vp9_lock);
  // The whole buffer is reported, not just the copied rows, because blanking wrote all of it.
  if (luma) qgx_guest_written((u64)luma, lsize);
  if (chroma) qgx_guest_written((u64)chroma, csize);
  ret_x(c, 0);
}

void read_rgba(Cpu *c) {
  const u64 pool = arg_x(c, 0);
  const u64 x = (u32)arg_x(c, 2), y = (u32)arg_x(c, 3), w = (u32)arg_x(c, 4), h = (u32)arg_x(c, 5);
  u8 *out = arg_p<u8>(c, 6);
  const u64 pitch = arg_x(c, 7), size = arg_x(c, 8);
  plat_mutex_lock(&vp9_lock);
  Vp9Pic pic{};
  const int found = vp9_pool_frame(pool, &pic);
  int n;
  if (throttled(T_READ, &n))
    rt_log("codec: read %d: pool %#llx %ux%u at %u,%u: %s; rgba %p pitch %llu size %llu", n,
           (unsigned long long)pool, (u32)w, (u32)h, (u32)x, (u32)y, found_text(found), (void *)out,
           (unsigned long long)pitch, (unsigned long long)size);
  if (found == 2) ov_movie_frame_read(pic.w);
  vp9_read_rgba(found == 2 ? &pic : nullptr, x, y, w, h, out, pitch, size);
  plat_mutex_unlock(&vp9_lock);
  if (out) qgx_guest_written((u64)out, size);
  ret_x(c, 0);
}

}  // namespace

void vp9_read_nv12(const Vp9Pic *pic, u64 x, u64 y, u64 w, u64 h, u8 *luma, u64 lpitch, u64 lsize,
                   u8 *chroma, u64 cpitch, u64 csize) {
  // Luma 16 with chroma 128 is black in limited-range video, so whatever the picture does not
  // cover shows black.
  if (luma) memset(luma, 16, lsize);
  if (chroma) memset(chroma, 128, csize);
  if (!pic) return;
  // Odd sizes round up for chroma: a 5x5 picture has 25 luma bytes, then 3 rows of 6 bytes.
  const u64 fw = pic->w, fh = pic->h, cw = (fw + 1) & ~1ull, ch = (fh + 1) / 2;
  if (luma && x < fw) {
    const u64 n = fw - x < w ? fw - x : w;
    for (u64 i = 0; i < h && y + i < fh; ++i) {
      // Capping at the pitch keeps a row from running into the next one. The first row without
      // room ends the loop, since later rows end even further on.
      const u64 m = n < room(i, lpitch, lsize) ? n : room(i, lpitch, lsize);
      if (!m) break;
      memcpy(luma + i * lpitch, pic->nv12 + (y + i) * fw + x, m);
    }
  }
  // Chroma from the pair that holds column x: an odd x would start at a V and swap the planes.
  const u64 cx = x & ~1ull;
  if (chroma && cx < cw) {
    // The span is widened to whole pairs: x = 3 and w = 4 cover columns 3 to 6, so cx is 2 and
    // want is 6, the three pairs in columns 2 to 7. It is then cut at the plane's edge.
    const u64 want = ((x + w + 1) & ~1ull) - cx, n = cw - cx < want ? cw - cx : want;
    const u8 *plane = pic->nv12 + fw * fh;
    for (u64 j = 0; j < (h + 1) / 2 && y / 2 + j < ch; ++j) {
      const u64 m = n < room(j, cpitch, csize) ? n : room(j, cpitch, csize);
      if (!m) break;
      memcpy(chroma + j * cpitch, plane + (y / 2 + j) * cw + cx, m);
    }
  }
}

void vp9_read_rgba(const Vp9Pic *pic, u64 x, u64 y, u64 w, u64 h, u8 *out, u64 pitch, u64 size) {
  if (!out) return;
  // Pixels outside the picture keep alpha 0, while those written below get 255.
  memset(out, 0, size);
  if (!pic || x >= pic->w) return;
  const u64 fw = pic->w, fh = pic->h, cw = (fw + 1) & ~1ull;
  const u8 *plane = pic->nv12 + fw * fh;
  const u64 cols = fw - x < w ? fw - x : w;
  for (u64 r = 0; r < h && y + r < fh; ++r) {
    const u64 px = room(r, pitch, size) / 4;  // whole pixels that fit the row
    if (!px) break;
    const u8 *yrow = pic->nv12 + (y + r) * fw + x;
    const u8 *crow = plane + ((y + r) / 2) * cw;
    u8 *o = out + r * pitch;
    const u64 m = cols < px ? cols : px;
    for (u64 k = 0; k < m; ++k) {
      // Two neighbouring columns share one pair: column 5 takes U from byte 4 and V from byte 5.
      // Halving the row for crow shares it between two rows as well.
      const u64 pair = (x + k) & ~1ull;
      const int Y = yrow[k], U = crow[pair] - 128, V = crow[pair + 1] - 128;
      // BT.709 limited-range conversion with 8 fraction bits. 4640 is 298 * 16 less 128, which
      // removes the black level and adds half a unit for rounding. With neutral chroma, Y = 16
      // gives 128 >> 8 = 0 and Y = 235 gives 65390 >> 8 = 255; Y = 255 gives 278, hence the clamp.
      const int l = 298 * Y - 4640;
      o[4 * k] = clamp((l + 459 * V) >> 8);
      o[4 * k + 1] = clamp((l - 55 * U - 136 * V) >> 8);
      o[4 * k + 2] = clamp((l + 541 * U) >> 8);
      o[4 * k + 3] = 255;
    }
  }
}

HOST_OVERRIDE(ov_sym::codec_MakeDecodeImagePreference, preference);
// This overload's trailing bool is not read.
HOST_OVERRIDE("_ZN2vz5codec25MakeDecodeImagePreferenceEiiNS0_11ImageFormatENS0_10DecodeModeEb", preference);
HOST_OVERRIDE(ov_sym::codec_sdk_MakeDecodeImagePreferenceForCompat, preference);
HOST_OVERRIDE(ov_sym::codec_CalculateDecoderImagePoolBuffer, pool_buffer);
HOST_OVERRIDE(ov_sym::codec_InitializeDecoderImagePool, pool_init);
HOST_OVERRIDE("_ZN2vz5codec26InitializeDecoderImagePoolEPNS0_20DecoderImagePoolTypeEPNS0_14MemoryPoolTypeEmRKNS0_21DecodeImagePreferenceEi",
              pool_init);
HOST_OVERRIDE(ov_sym::codec_FinalizeDecoderImagePool, pool_fini);
HOST_OVERRIDE(ov_sym::codec_GetDecoderImagePoolNativeImageHandle, native_handle);
HOST_OVERRIDE(ov_sym::codec_ReadDecoderOutputImageNv12, read_nv12);
HOST_OVERRIDE("_ZN2vz5codec26ReadDecoderOutputImageRgbaEPNS0_20DecoderImagePoolTypeEiiiiiPvmm", read_rgba);
