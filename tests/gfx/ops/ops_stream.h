// A growable op stream for tests and fuzz seeds, written with the product's record writer.
#pragma once

#include <cstddef>
#include <vector>

#include "gfx/qgx/api/qgx_api.h"

struct OpsStream {
  std::vector<u8> b;
  // Appends a zeroed record of the op with room for payload bytes; its payload.
  void *rec(u32 op, size_t payload) {
    size_t at = b.size();
    b.resize(at + qgx_op_record_size(payload));
    return qgx_op_put(b.data() + at, op, payload);
  }
};
