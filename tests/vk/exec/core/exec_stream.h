// Op streams written by hand for the replay's tests: records as the front end writes them, with
// room reserved up front so that addresses taken into a stream stay valid.
#pragma once

#include <cstring>
#include <vector>

#include "gfx/qgx/api/qgx_api.h"

struct ExecStream {
  std::vector<u64> w;
  size_t used = 0;  // bytes

  ExecStream() { w.resize(4096); }
  // A record with `payload` bytes behind the header; the payload comes back zeroed.
  template <class P = u8>
  P *put(u32 op, size_t payload = sizeof(P)) {
    void *p = qgx_op_put((u8 *)w.data() + used, op, payload);
    used += qgx_op_record_size(payload);
    return (P *)p;
  }
  // A record of exactly `size` bytes (short ones too); the payload bytes are zero.
  op_hdr *raw(u32 op, u32 size) {
    op_hdr *h = (op_hdr *)((u8 *)w.data() + used);
    memset(h, 0, size < 8 ? 8 : size);
    h->op = op;
    h->size = size;
    used += size < 8 ? 8 : size;
    return h;
  }
  void begin() { put(OP_BEGIN, 0); }
  void end() { put(OP_END, 0); }
  // A JUMP or CALL to `to`.
  void to(u32 op, const void *to) { put<p_jump>(op)->target = (u64)(uintptr_t)to; }
  const op_hdr *head() const { return (const op_hdr *)w.data(); }
  u64 handle() const { return (u64)(uintptr_t)w.data(); }
};
