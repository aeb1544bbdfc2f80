// Recorded texture sources on arbitrary bytes: the one zstd frame of a source file, the record's
// checks, and the encoding into BC7 of a record that passes them. A record that passes must
// describe storage the deswizzle and decoder stay inside of.
//
// Input: a source file as recorded (one zstd frame) or, when it does not begin with the zstd
// magic, the record itself. Seeds are written by the build into <build>/fuzz/seeds/texpre_src:
//   fuzz_texpre_src corpus/ <build>/fuzz/seeds/texpre_src
#include <cstdlib>
#include <cstring>

#include "gfx/vk/tex/bc7/bc7enc_c.h"
#include "gfx/vk/tex/store/texpre_int.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t n) {
  static const bool init = (bc7enc_c_init(), true);
  (void)init;
  char cause[256] = "";
  u8 *rec = nullptr;
  u64 len = 0;
  if (n >= 4 && data[0] == 0x28 && data[1] == 0xB5 && data[2] == 0x2F && data[3] == 0xFD) {
    rec = texpre_one_frame(data, n, TEXPRE_HEAD_BYTES, &len, cause, sizeof cause);
    if (!rec) {
      if (!cause[0]) abort();
      return 0;
    }
  } else {
    len = n;
    rec = (u8 *)malloc(n ? n : 1);
    memcpy(rec, data, n);
  }
  TexpreSrc s;
  if (texpre_src_parse(rec, len, &s, cause, sizeof cause)) {
    // Large textures cost time without reaching new code.
    if (s.out_bytes <= (1u << 20)) {
      u8 *out = (u8 *)malloc(s.out_bytes);
      u64 texels = 0;
      const char *why = "";
      texpre_encode_src(&s, out, &texels, &why);
      (void)vk_texpre_key(s.d.format, s.regions, s.n, s.storage, s.size);
      free(out);
    }
    texpre_src_free(&s);
  } else if (!cause[0]) {
    abort();
  }
  free(rec);
  return 0;
}
