// What the render-state recording entries share: reading the API's booleans out of the
// registers, refusing null arrays, and one-time notices.
#pragma once

#include <atomic>

#include "core/base/host.h"
#include "cpu/hostfn.h"
#include "gfx/qgx/api/qgx_cmd_internal.h"
#include "gfx/qgx/api/qgx_obj.h"

namespace qgx_rt {

// The API's one-byte booleans: only the low byte counts; recorded as 0 or 1.
inline i32 boolean(Cpu *c, int i) { return (u8)arg_x(c, i) != 0; }

// A narrow integer argument: the low 32 bits of its register.
inline i32 w(Cpu *c, int i) { return (i32)arg_x(c, i); }

// An array or object the entry must read now. Reading a null one would end the process with a
// signal and no word of the cause, so it ends here through rt_fatal, naming the entry.
template <typename T>
const T *need(Cpu *c, int i, const char *entry, const char *what) {
  const T *p = arg_p<const T>(c, i);
  if (!p) rt_fatal("qgx: %s with a null %s", entry, what);
  return p;
}

// True for the first caller only, on any thread: the notices that must appear once per process.
inline bool first_time(std::atomic<bool> &said) {
  return !said.load(std::memory_order_relaxed) && !said.exchange(true, std::memory_order_relaxed);
}

}  // namespace qgx_rt
