// The frame sizes a VP9 packet declares, read from the uncompressed header of each of its frames
// before the codec sees them: the codec allocates its frames and its per-block state at whatever
// size a header names, so a damaged or hostile size has to be refused first. The codec's own
// stream-info call reads key and intra-only frames only, and only the first frame of a packet.
#include "sdk/ov/ov_vp9_int.h"

namespace {

// Bits from the front of a frame, most significant first; reads past the end give zeros and
// mark the reader as overrun.
struct Bits {
  const u8 *p;
  size_t n, at = 0;
  bool over = false;
  u32 get(int count) {
    u32 v = 0;
    for (int i = 0; i < count; ++i, ++at) {
      const size_t byte = at >> 3;
      u32 bit = 0;
      if (byte < n) bit = (p[byte] >> (7 - (at & 7))) & 1;
      else over = true;
      v = v << 1 | bit;
    }
    return v;
  }
};

// Colour depth, space and sampling of key frames (and intra-only frames above profile 0).
void skip_color(Bits &b, u32 profile) {
  if (profile >= 2) b.get(1);               // 10 or 12 bits
  const bool rgb = b.get(3) == 7;           // colour space
  if (!rgb) b.get(1);                       // colour range
  if (profile == 1 || profile == 3) b.get(rgb ? 1 : 3);  // sampling and a reserved bit
}

// The size one frame declares: false when it declares none (a frame shown again, an inter frame
// that takes a reference's size, or one too damaged for the codec to reach its size).
bool frame_size(const u8 *p, size_t n, u32 *w, u32 *h) {
  Bits b{p, n};
  if (b.get(2) != 2) return false;  // frame marker
  u32 profile = b.get(1);
  profile |= b.get(1) << 1;
  if (profile == 3) profile += b.get(1);
  if (profile > 3) return false;
  if (b.get(1)) return false;  // shows an earlier frame again
  const bool key = b.get(1) == 0;
  const bool show = b.get(1) != 0;
  const bool error_resilient = b.get(1) != 0;
  if (key) {
    if (b.get(24) != 0x498342) return false;  // sync code
    skip_color(b, profile);
  } else {
    const bool intra_only = show ? false : b.get(1) != 0;
    if (!error_resilient) b.get(2);  // reset of the frame context
    if (intra_only) {
      if (b.get(24) != 0x498342) return false;
      if (profile > 0) skip_color(b, profile);
      b.get(8);  // references to refresh
    } else {
      b.get(8);
      for (int i = 0; i < 3; ++i) b.get(4);  // reference index and sign bias
      for (int i = 0; i < 3; ++i)
        if (b.get(1)) return false;  // the size of reference i
    }
  }
  const u32 fw = b.get(16) + 1, fh = b.get(16) + 1;
  if (b.over) return false;
  *w = fw;
  *h = fh;
  return true;
}

}  // namespace

int vp9_superframe_sizes(const u8 *data, size_t size, size_t sizes[8]) {
  if (!data || !size) return 0;
  const u8 marker = data[size - 1];
  if ((marker & 0xe0) != 0xc0) return 0;
  const int count = (marker & 7) + 1, mag = ((marker >> 3) & 3) + 1;
  const size_t index = 2 + (size_t)mag * (size_t)count;
  if (size < index || data[size - index] != marker) return 0;
  const u8 *x = data + size - index + 1;
  for (int i = 0; i < count; ++i) {
    sizes[i] = 0;
    for (int j = 0; j < mag; ++j) sizes[i] |= (size_t)x[i * mag + j] << (8 * j);
  }
  return count;
}

void vp9_declared_size(const u8 *data, size_t size, u32 *w, u32 *h) {
  *w = *h = 0;
  if (!data || !size) return;
  size_t sizes[8];
  int frames = vp9_superframe_sizes(data, size, sizes);
  if (!frames) sizes[frames++] = size;
  size_t at = 0;
  for (int i = 0; i < frames && sizes[i] <= size - at; at += sizes[i++]) {
    u32 fw, fh;
    if (!frame_size(data + at, sizes[i], &fw, &fh)) continue;
    *w = fw > *w ? fw : *w;
    *h = fh > *h ? fh : *h;
  }
}
