// The op-stream check on arbitrary bytes, as a capture file hands streams to it: it must never
// read outside the input, and a stream it accepts must walk by its record sizes from BEGIN to an
// END that ends exactly at the input's end.
//
// Seeds are written by the build into <build>/fuzz/seeds/qgx_ops:
//   fuzz_qgx_ops corpus/ <build>/fuzz/seeds/qgx_ops
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "gfx/qgx/api/qgx_api.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t n) {
  for (unsigned flags : {0u, (unsigned)QGX_OPS_QUEUE_ORDER}) {
    QgxOpsFault f;
    QgxOpsErr err = qgx_ops_check(data, n, flags, &f);
    if (err != f.err) abort();
    if (err != QGX_OPS_OK) {
      if (f.off > n) abort();
      continue;
    }
    size_t off = 0;
    op_hdr h;
    for (;;) {
      if (n - off < sizeof h) abort();
      memcpy(&h, data + off, sizeof h);
      if (h.size < 8 || h.size % 8 || h.size > n - off || h.op >= OP_COUNT_) abort();
      if ((off == 0) != (h.op == OP_BEGIN)) abort();
      if (h.op == OP_JUMP || h.op == OP_CALL || (h.op == OP_QUEUE && !flags)) abort();
      off += h.size;
      if (h.op == OP_END) break;
    }
    if (off != n) abort();
  }
  return 0;
}
