// Calling the test title's patched call sites from a test body: patch sets switched as the boot
// would, the caller's callee-saved registers kept while a test loads its own, and log counting.
#pragma once

#include <cstring>
#include <string>

#include "core/boot/gamelib.h"
#include "cpu/cpu.h"
#include "cpu/hostfn.h"
#include "tests/patch/patch_world.h"

// A guest word at a guest address.
template <typename T>
T &at(u64 addr) {
  return *reinterpret_cast<T *>(addr);
}

// The title's camera-aspect call site with a view of w by h (v0, v1); what it stored.
inline float cam_aspect(Cpu *c, float w, float h) {
  memcpy(&c->v[0][0], &w, 4);
  memcpy(&c->v[1][0], &h, 4);
  rt_call(c, title_symbol("kzt_cam_aspect"), 0);
  return at<float>(title_symbol("kzt_cam_aspect_out"));
}

// Turns one of the title's patch sets on or off.
inline void title_set(int set, bool on) { rt_game()->patch_on[set] = on ? 1 : 0; }

// x19..x30 of the body's caller, put back when the test is done with them.
struct KeepRegs {
  Cpu *c;
  u64 regs[12];
  explicit KeepRegs(Cpu *cpu) : c(cpu) {
    for (int i = 0; i < 12; ++i) regs[i] = c->x[19 + i];
  }
  ~KeepRegs() {
    for (int i = 0; i < 12; ++i) c->x[19 + i] = regs[i];
  }
};

// How many times text occurs in out.
inline int count_of(const std::string &out, const std::string &text) {
  int n = 0;
  for (size_t at = out.find(text); at != std::string::npos; at = out.find(text, at + 1)) ++n;
  return n;
}
