// The button sheet's redraw on arbitrary uploads: the first five bytes choose how the upload is
// described (taken for the sheet or not, the icon kind, format, size, row pitch), the rest is the
// picture, repeated over its rows. Whatever the bytes, an upload that is not redrawn is left as it
// was, a redrawn one changes only the picture's own 4096 bytes of each row, and nothing reads or
// writes outside the rows.
//
// Seeds are written by the build into <build>/fuzz/seeds/glyphs:
//   fuzz_glyphs corpus/ <build>/fuzz/seeds/glyphs
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/base/cfg.h"
#include "ui/glyphs/glyphs_int.h"

namespace {

constexpr size_t kHeader = 5;
constexpr uint32_t kRowMin = 4096 - 64, kRowMax = 4096 + 191;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  // No controllers: the input state stays the built-in defaults.
  setenv("KZV_INPUT", "none", 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < kHeader + 1) return 0;
  static const char *const icons[4] = {"veltrix", "xbox", "playstation", "keyboard"};
  const bool sheet = data[0] & 1;
  cfg_set("KZV_BUTTON_ICONS", icons[(data[0] >> 1) & 3]);
  if (data[0] & 8) glyphs_test_reset();  // the next sheet is a new pristine picture
  const int format = data[1] < 128 ? GLYPHS_FORMAT_RGBA8 : data[1] < 192 ? GLYPHS_FORMAT_RGBA8_ALT : data[1] - 192;
  const uint32_t w = data[2] < 200 ? 1024 : (uint32_t)data[2] * 5, h = data[3] < 200 ? 1024 : (uint32_t)data[3] * 5;
  const uint32_t row = kRowMin + data[4];
  const uint8_t *pic = data + kHeader;
  const size_t n = size - kHeader;
  // Room for 1024 rows however the upload is described; the guard bytes after the last row
  // show any write past it.
  static std::vector<uint8_t> lin((size_t)kRowMax * 1024 + 64), before;
  // The picture repeated: byte j of the rows is pic[j % n], by doubling copies.
  const size_t total = (size_t)row * 1024;
  size_t have = n < total ? n : total;
  memcpy(lin.data(), pic, have);
  while (have < total) {
    const size_t more = have < total - have ? have : total - have;
    memcpy(&lin[have], lin.data(), more);
    have += more;
  }
  memset(&lin[(size_t)row * 1024], 0x5A, lin.size() - (size_t)row * 1024);
  before = lin;
  if (sheet && row >= 4096) glyphs_test_accept(glyphs_sheet_hash(lin.data(), row));
  else glyphs_test_accept(0);
  const int rc = glyphs_apply(0x1000, format, w, h, lin.data(), row);
  if (rc != 0 && rc != 1) abort();
  if (rc == 0 && lin != before) abort();
  for (size_t y = 0; y < 1024; y++)
    if (memcmp(&lin[y * row + 4096], &before[y * row + 4096], row > 4096 ? row - 4096 : 0) != 0) abort();
  if (memcmp(&lin[(size_t)row * 1024], &before[(size_t)row * 1024], lin.size() - (size_t)row * 1024) != 0) abort();
  return 0;
}
