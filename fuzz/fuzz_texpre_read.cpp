// The texture probe's reader of game texture containers (--probe-texpre reads them from the
// romfs). Input: byte 0 less 8 is the texture index (so a few negative ones too); byte 1 says
// whether the rest is the file as it lies in the romfs (even) or the container inside it (odd),
// which the target puts into a zstd frame first, so that mutations reach the container's fields.
// A texture that reads must hold exactly its rows of blocks.
//
// Seeds are written by the build into <build>/fuzz/seeds/texpre_read from the test title's
// textures: fuzz_texpre_read corpus/ <build>/fuzz/seeds/texpre_read
#include <zstd.h>

#include <cstdlib>
#include <vector>

#include "probes/texpre_probe_int.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t n) {
  if (n < 2) return 0;
  const int index = (int)data[0] - 8;
  std::vector<u8> frame;
  const u8 *file = data + 2;
  u64 size = n - 2;
  if (data[1] & 1) {
    frame.resize(ZSTD_compressBound(size));
    const size_t z = ZSTD_compress(frame.data(), frame.size(), file, size, 1);
    if (ZSTD_isError(z)) abort();
    file = frame.data(), size = z;
  }
  TexpreTexture t;
  if (texpre_read(file, size, index, &t)) return 0;
  if (!t.width || !t.height || t.width > kTexpreMaxSide || t.height > kTexpreMaxSide) abort();
  if (t.blocks.size() != (u64)(t.width + t.bw - 1) / t.bw * ((t.height + t.bh - 1) / t.bh) * 16) abort();
  return 0;
}
