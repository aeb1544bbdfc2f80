// The game's command buffer object as the recording entries see it, for tests that call those
// entries directly: zeroed, with its record in place as Initialize leaves it.
#pragma once

#include <cstdlib>
#include <vector>

#include "gfx/qgx/api/qgx_api.h"
#include "gfx/qgx/api/qgx_obj.h"

struct CmdObj {
  alignas(16) union {
    cmd_t rec;
    u8 bytes[160];
  };
  CmdObj() : bytes{} { rec.magic = QGX_CMD_MAGIC; }
  ~CmdObj() { free(rec.seg); }
  CmdObj(const CmdObj &) = delete;
  CmdObj &operator=(const CmdObj &) = delete;
  // The guest address of the object, for x0.
  u64 a() const { return (u64)(uintptr_t)&rec; }
  // The records appended so far, walked by their sizes.
  std::vector<const op_hdr *> records() const {
    std::vector<const op_hdr *> v;
    for (const u8 *p = rec.seg; p && p < rec.cur; p += ((const op_hdr *)p)->size) v.push_back((const op_hdr *)p);
    return v;
  }
  // The appended bytes.
  std::vector<u8> stream() const { return rec.seg ? std::vector<u8>(rec.seg, rec.cur) : std::vector<u8>{}; }
};
