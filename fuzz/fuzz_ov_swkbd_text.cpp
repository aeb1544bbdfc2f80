// The software keyboard's conversions and cleaning on arbitrary bytes, read as UTF-8 text and
// as UTF-16 units: nothing is written past a capacity, every UTF-8 output is terminated, and
// nothing the keyboard hands on holds a lone surrogate or exceeds its maximum.
//   fuzz_ov_swkbd_text corpus/ <build>/fuzz/seeds/ov_swkbd_text
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "sdk/ov/ov_swkbd.h"

namespace {

constexpr u16 kGuard = 0xA5A5;

bool high(u16 u) { return u >= 0xD800 && u <= 0xDBFF; }
bool low(u16 u) { return u >= 0xDC00 && u <= 0xDFFF; }

// Well-formed UTF-16: every high surrogate followed by a low one, every low one preceded.
void well_formed(const u16 *t, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (high(t[i])) {
      if (i + 1 >= n || !low(t[i + 1])) abort();
      ++i;
    } else if (low(t[i])) {
      abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 3) return 0;
  size_t cap = data[0];
  size_t max = data[1];
  u32 disabled = data[2] & 0x7E;
  int digits = data[2] & 1;
  data += 3;
  size -= 3;

  // UTF-8 in.
  std::string text(reinterpret_cast<const char *>(data), size);
  std::vector<u16> units(cap + 1, kGuard);
  size_t n = swkbd_utf8_to_utf16(text.c_str(), units.data(), cap);
  if (n > cap || units[cap] != kGuard) abort();
  well_formed(units.data(), n);
  n = swkbd_clean(units.data(), n, max, disabled, digits);
  if (n > max) abort();
  well_formed(units.data(), n);

  // UTF-16 in, as the game's own text arrives.
  std::vector<u16> raw(size / 2);
  if (!raw.empty()) memcpy(raw.data(), data, raw.size() * 2);
  std::vector<char> out(cap + 1, '#');
  size_t w = swkbd_utf16_to_utf8(raw.data(), raw.size(), out.data(), cap);
  if (out[cap] != '#') abort();
  if (cap && (w >= cap || out[w] != 0)) abort();
  if (!cap && w) abort();
  // The game's text cleaned in place.
  size_t m = swkbd_clean(raw.data(), raw.size(), max, disabled, digits);
  if (m > max) abort();
  well_formed(raw.data(), m);
  return 0;
}
