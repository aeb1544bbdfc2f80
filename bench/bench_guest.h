// The translated modules of the benchmarks. The dispatcher is sealed once per process, with every
// module it will ever know, by whichever row needs it first; so each benchmark that brings a
// module adds it before main (from a namespace-scope initializer, with its host functions
// registered the same way) and seals through bench_seal, which seals them all. The modules lie in
// one window of guest addresses, each in a slot of its own (bench_module_base).
#pragma once

#include "cpu/dispatch.h"

// Guest address of module slot i (0, 1, 2 ...): 1 MiB apart.
constexpr u64 bench_module_base(int i) { return 0x7000000000ull + ((u64)i << 20); }

// Adds m (kept by the caller for the whole run) to the modules the seal brings; returns 0.
int bench_add_module(const RtModule *m);

// Seals the dispatcher with every added module, the first time.
void bench_seal(void);
