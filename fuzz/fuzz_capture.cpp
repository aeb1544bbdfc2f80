// A capture on arbitrary bytes: the input is the capture's decompressed record stream, written
// compressed to a file and read back through the capture reader, every record checked as the
// replay checks it before it would be applied. A damaged capture ends a replay on purpose; here
// that end returns to the target (through the fatal hooks), which closes the reader and takes
// the next input. Guest ranges are accepted in one fixed range.
//
// Seeds are written by the build into <build>/fuzz/seeds/capture.
#include <unistd.h>
#include <zstd.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/base/host.h"
#include "gfx/cap/cap_check.h"

namespace {

jmp_buf g_back;
bool g_armed;
CapIn *g_in;

void back_to_target(void) {
  if (g_armed) longjmp(g_back, 1);
}

int in_guest(u64 a, u64 n) { return a >= 0x10000000 && n <= (1u << 20) && a - 0x10000000 <= (1u << 20) - n; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t n) {
  static const std::string path = [] {
    rt_on_fatal(back_to_target);
    return "/tmp/kzv-fuzz-capture-" + std::to_string(getpid()) + ".zst";
  }();
  std::vector<u8> z(ZSTD_compressBound(n));
  const size_t zn = ZSTD_compress(z.data(), z.size(), data, n, 1);
  if (ZSTD_isError(zn)) return 0;
  FILE *f = fopen(path.c_str(), "wb");
  if (!f) return 0;
  fwrite(z.data(), 1, zn, f);
  fclose(f);
  static std::vector<u8> buf;
  if (setjmp(g_back) == 0) {
    g_armed = true;
    g_in = cap_in_open(path.c_str());
    CapHdr h;
    while (g_in && cap_in_next(g_in, &h)) {
      if (cap_check_size(h.type, h.size)) break;
      // The record is read only as far as the input can hold it: a size beyond that is the
      // reader's own fault to report.
      if (h.size > n) break;
      buf.resize(h.size);
      cap_in_read(g_in, buf.data(), h.size);
      if (cap_check(h.type, buf.data(), h.size, in_guest)) break;
    }
  }
  g_armed = false;
  if (g_in) cap_in_close(g_in);
  g_in = nullptr;
  return 0;
}
