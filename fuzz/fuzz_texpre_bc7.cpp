// Precomputed BC7 files on arbitrary bytes: the walk over their frames and the decoding into a
// texture's bytes. Nothing may be written past the texture's size, nor read past the file.
//
// Input: the texture's size (32-bit little-endian, taken modulo 16 MiB), then the file. Seeds are
// written by the build into <build>/fuzz/seeds/texpre_bc7:
//   fuzz_texpre_bc7 corpus/ <build>/fuzz/seeds/texpre_bc7
#include <cstdlib>
#include <cstring>

#include "gfx/vk/tex/store/texpre_int.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t n) {
  if (n < 4) return 0;
  u32 size;
  memcpy(&size, data, 4);
  size %= 16u << 20;
  // The file in a buffer of its own length, so that a read past it is caught.
  const size_t fn = n - 4;
  u8 *file = (u8 *)malloc(fn ? fn : 1);
  memcpy(file, data + 4, fn);
  u8 *dst = (u8 *)malloc(size ? size : 1);
  const char *cause = "";
  const int ok = texpre_bc7_decode(file, fn, dst, size, &cause);
  if (!ok && !*cause) abort();  // a refusal always has its cause
  free(dst);
  free(file);
  return 0;
}
