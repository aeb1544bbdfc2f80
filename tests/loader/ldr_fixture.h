// Places modules written by the XEM writer in fresh guest-like areas of the test process, so that
// the loader's reading and linking run on them exactly as on the game's modules.
#pragma once

#include <string>
#include <vector>

#include "core/boot/ldr_int.h"
#include "tests/title/xem_writer/xem_builder.h"

// A fresh reserved area of at least size bytes, 64 KiB aligned.
u64 test_area(u64 size);

struct Placed {
  LdrSet set{};
  std::vector<xemw::Output> out;
  RtGame game{};
  ~Placed() {
    for (int i = 0; i < set.nmods; ++i) mod_release(&set.mods[i]);
  }
};

// Writes each module and places it at a fresh area (fatal errors end the process).
void place_all(Placed *p, const std::vector<xemw::Builder *> &mods);

// The module's image bytes from its written output, placed at a fresh area without parsing;
// m->pub gets name, base and size.
void place_raw(Mod *m, const char *name, const xemw::Output &o);

// The 64-bit word at a module offset.
u64 word_at(const Mod &m, u64 off);

// A module with a text function "f" (global), a 16-byte data object "obj" and nothing else.
void add_basics(xemw::Builder &b);
