// Calls a service override the way the game does: arguments in x0.., the result from x0, on a
// Cpu whose pointers are ordinary host buffers.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>

#include "cpu/hostfn.h"

inline u64 ov_call(const char *sym, std::initializer_list<u64> args) {
  const RtHostEntry *e = hostfn_override(sym);
  if (!e) {
    ADD_FAILURE() << "no override for " << sym;
    return ~0ull;
  }
  std::unique_ptr<Cpu> c(new Cpu{});
  int i = 0;
  for (u64 a : args) c->x[i++] = a;
  c->x[30] = 0x7000001234;  // a caller somewhere in the game
  e->fn(c.get());
  return c->x[0];
}

template <typename T>
inline u64 gp(T *p) {
  return (u64)(uintptr_t)p;
}
