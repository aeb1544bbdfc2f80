// Calls the host function bound to an SDK name the way the game's call reaches it: arguments in
// x0.., the link register pointing into the caller; x0 starts with a marker so that a function
// that leaves it alone shows.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>

#include "cpu/hostfn.h"

constexpr u64 kUntouched = 0x5A5A5A5A5A5A5A5Aull;

// A guest register file for one call.
struct CallCpu {
  std::unique_ptr<Cpu> c = std::make_unique<Cpu>();
};

// x0 after calling the override named sym with args in x0.. (fails the test when no override
// answers the name).
inline u64 call(const char *sym, std::initializer_list<u64> args = {}) {
  const RtHostEntry *e = hostfn_override(sym);
  EXPECT_NE(e, nullptr) << "no override for " << sym;
  if (!e) return kUntouched;
  CallCpu cc;
  Cpu *c = cc.c.get();
  int i = 0;
  for (u64 a : args) c->x[i++] = a;
  if (args.size() == 0) c->x[0] = kUntouched;
  c->x[30] = 0x7000001004ull;
  e->fn(c);
  return c->x[0];
}

template <typename T>
u64 A(T *p) {
  return (u64)(uintptr_t)p;
}
