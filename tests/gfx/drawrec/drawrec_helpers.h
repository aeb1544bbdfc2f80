// What the tests of the bind, draw and copy entries share: a command buffer object that keeps
// its records, calls through the procedure table, and payloads built byte for byte.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cpu/cpu.h"
#include "gfx/qgx/api/qgx_api.h"
#include "gfx/qgx/api/qgx_obj.h"
#include "gfx/qgx/procs/qgx_procs.h"
#include "gfx/qgx/procs/qgx_procs_int.h"
#include "tests/gfx/cmd/cmd_obj.h"

namespace drawrec {

constexpr u64 kJunk = 0xABCD000000000000ull;  // bits above a w register's 32

// Calls the entry the procedure table holds for "qgxCommandBuffer" + name with x0 = the command
// buffer, x1.. = args and the link register lr.
inline void call(const std::string &name, CmdObj &cmd, const std::vector<u64> &args, u64 lr = 0) {
  const std::string full = "qgxCommandBuffer" + name;
  GuestFn fn = qgx_proc_entry(full.c_str());
  ASSERT_NE(fn, nullptr) << full;
  ASSERT_NE(fn, qgx_default_entry) << full << " has no implementation";
  Cpu c{};
  c.x[0] = (u64)(uintptr_t)&cmd;
  for (size_t i = 0; i < args.size(); ++i) c.x[i + 1] = args[i];
  c.x[30] = lr;
  fn(&c);
}

// A payload all of whose bytes, padding included, start at zero, as cmd_rec leaves a record.
template <typename T>
T zeroed() {
  T t;
  memset((void *)&t, 0, sizeof t);
  return t;
}

// The first n bytes of v (a payload whose record holds only part of its declared arrays).
template <typename T>
std::vector<u8> bytes_of(const T &v, size_t n = sizeof(T)) {
  std::vector<u8> b(n);
  memcpy(b.data(), (const void *)&v, n);
  return b;
}

template <typename T>
u64 A(const T *p) {
  return (u64)(uintptr_t)p;
}

}  // namespace drawrec
