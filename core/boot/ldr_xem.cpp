// XEM module files: the header's three segments and their LZ4 block decoding.
#include <lz4.h>

#include <climits>
#include <cstdio>
#include <cstring>

#include "core/base/host.h"
#include "core/base/bytes.h"
#include "core/boot/ldr_int.h"

namespace {


}  // namespace

void ldr_errf(LdrErr *err, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(err->text, sizeof err->text, fmt, ap);
  va_end(ap);
}

bool xem_parse(const u8 *file, u64 len, const char *name, Seg out[3], u64 *image_size, LdrErr *err) {
  // The 256-byte minimum covers every header field read below; the last of them ends at 0x6C.
  if (len < 256 || memcmp(file, "XEM0", 4) != 0) {
    ldr_errf(err, "loader: %s is not an XEM", name);
    return false;
  }
  u32 flags = rd32(file + 0x0C);
  for (int i = 0; i < 3; ++i) {
    const u8 *h = file + 0x10 + 0x10 * i;
    Seg &s = out[i];
    s.file_off = rd32(h);
    s.mem_off = rd32(h + 4);
    s.size = rd32(h + 8);
    s.csize = rd32(file + 0x60 + 4 * i);
    // Bit i of the flags marks segment i as compressed: with flags of 5, segments 0 and 2 are
    // compressed and segment 1 is stored plain.
    s.compressed = (flags >> i) & 1;
    u64 stored = s.compressed ? s.csize : s.size;
    if ((u64)s.file_off + stored > len) {
      ldr_errf(err, "loader: %s segment %d lies outside the file", name, i);
      return false;
    }
  }
  u64 bss = rd32(file + 0x3C);
  // The image ends where the third segment and its bss end, rounded up to a multiple of 4096:
  // offset 0x5000, size 0x1234 and bss 0x100 end at 0x6334 and give 0x7000.
  u64 end = (u64)out[2].mem_off + out[2].size + bss;
  *image_size = (end + 4095) & ~4095ull;
  return true;
}

// The file range is not checked again here: the segment must have passed xem_parse, and dst must
// have room for s.size bytes.
bool xem_decode(const u8 *file, const Seg &s, u8 *dst, const char *name, int index, LdrErr *err) {
  if (!s.compressed) {
    memcpy(dst, file + s.file_off, s.size);
    return true;
  }
  // The safe decoder never reads past the input nor writes past the capacity, and refuses
  // offsets that reach before the output's start.
  if (s.csize > INT_MAX || s.size > INT_MAX) {
    ldr_errf(err, "loader: %s segment %d: LZ4 data is corrupt", name, index);
    return false;
  }
  int got = LZ4_decompress_safe(reinterpret_cast<const char *>(file + s.file_off),
                                reinterpret_cast<char *>(dst), (int)s.csize, (int)s.size);
  // A negative result means malformed data, and a smaller count means a block that ends early;
  // both are refused.
  if (got != (int)s.size) {
    ldr_errf(err, "loader: %s segment %d: LZ4 data is corrupt", name, index);
    return false;
  }
  return true;
}

u64 xem_segments(const u8 *file, u64 len, const char *name, Seg out[3]) {
  LdrErr err;
  u64 size = 0;
  if (!xem_parse(file, len, name, out, &size, &err)) rt_fatal("%s", err.text);
  return size;
}

void xem_segment(const u8 *file, const Seg &s, u8 *dst, const char *name, int index) {
  LdrErr err;
  if (!xem_decode(file, s, dst, name, index, &err)) rt_fatal("%s", err.text);
}
