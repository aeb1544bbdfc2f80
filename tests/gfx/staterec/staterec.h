// Render-state recording tests: a command buffer as the game allocates it, entry calls through
// the procedure table with junk above the 32-bit arguments, and the records read back.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cpu/cpu.h"
#include "gfx/qgx/api/qgx_api.h"
#include "gfx/qgx/api/qgx_api_core.h"
#include "gfx/qgx/api/qgx_obj.h"
#include "gfx/qgx/procs/qgx_procs.h"
#include "gfx/qgx/procs/qgx_procs_int.h"
#include "tests/gfx/cmd/cmd_obj.h"

namespace staterec {

// Bits above a w register's 32 that a call may leave there.
constexpr u64 kJunk = 0xABCD000000000000ull;

template <typename T>
u64 A(const T *p) {
  return (u64)(uintptr_t)p;
}

// Calls the entry the procedure table holds for name (without its "qgx" prefix) with x0 the
// command buffer, x1.. the integers and v0.. the floats.
inline void call(const char *name, CmdObj &cmd, const std::vector<u64> &ints, const std::vector<float> &floats = {}) {
  const std::string full = std::string("qgx") + name;
  GuestFn fn = qgx_proc_entry(full.c_str());
  ASSERT_NE(fn, nullptr) << full;
  ASSERT_NE(fn, qgx_default_entry) << full << " has no implementation";
  Cpu c{};
  c.x[0] = cmd.a();
  for (size_t i = 0; i < ints.size(); ++i) c.x[i + 1] = ints[i];
  for (size_t i = 0; i < floats.size(); ++i) {
    c.v[i][0] = 0xFFFFFFFF00000000ull;  // the upper bits of a vector register are not read
    memcpy(&c.v[i][0], &floats[i], sizeof(float));
  }
  fn(&c);
}

template <typename T>
std::vector<u8> bytes_of(const T &v) {
  std::vector<u8> b(sizeof v);
  memcpy(b.data(), &v, sizeof v);
  return b;
}

inline u32 bits(float f) {
  u32 b;
  memcpy(&b, &f, sizeof b);
  return b;
}

// The game's 128-byte texture object, initialised: a record with a serial of its own.
struct TexObj {
  alignas(16) tex_t rec{};
  explicit TexObj(u32 width) {
    rec.magic = QGX_TEX_MAGIC;
    rec.d.width = width;
    rec.serial = qgx_new_serial();
  }
};

inline size_t count_of(const std::string &s, const std::string &what) {
  size_t n = 0;
  for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
  return n;
}

}  // namespace staterec
