// The branch dispatcher: turns the guest address of an indirect branch into the translated
// function (a flat table over the game's modules) or into a host function (a small hash), and
// enters it with a guaranteed tail call, so chains of indirect branches never grow the host stack.
#pragma once

#include "cpu/cpu.h"
#include "cpu/exports.h"

// One translated module: the function starts of [base, base + size), strictly ascending and
// multiples of 4, with one translated function each.
struct RtModule {
  const char *name;
  u64 base;
  u64 size;
  const u64 *addrs;
  const GuestFn *fns;
  u64 count;
};

struct RtDispatchStats {
  u64 lo;           // guest address of the first slot
  u64 hi;           // lo + 4 * slots
  u64 slots;
  u64 table_bytes;
  u64 functions;
  u64 host_fns;
};

// Enters fn for the guest address addr (a host function or a hook at a fixed game address).
// Only before rt_dispatch_init; fatal on misuse.
void rt_register_host(u64 addr, GuestFn fn);
// Builds the flat table over 1 to 16 modules, once; every inconsistency is fatal.
void rt_dispatch_init(const RtModule *mods, int count);
// What rt_dispatch would enter for pc, or NULL (the host table only once the table is built).
GuestFn rt_dispatch_lookup(u64 pc);
RtDispatchStats rt_dispatch_stats(void);
// "%#llx (%s+%#llx)" with the module and offset for an address inside a known module, else
// "%#llx"; returns buf.
const char *rt_guest_name(u64 pc, char *buf, int size);
// The module that holds pc, or NULL.
const RtModule *module_at(u64 pc);
