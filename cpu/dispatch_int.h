// Inside the dispatcher: the checks and bounds of a table, computed before anything is built.
#pragma once

#include "cpu/dispatch.h"

struct DispatchPlan {
  u64 lo;            // guest address of slot 0
  u64 hi;            // one past the last function's first instruction
  uintptr_t anchor;  // host address that slot entries are relative to
  u64 functions;
  u64 bytes;         // table size, a multiple of 64 KiB
};

// Checks modules sorted by base (overlap, function tables, guest and host spans) and registered
// host addresses against them; every inconsistency is fatal with its message.
void dispatch_plan(const RtModule *const *mods, int count, const u64 *host_addrs, u64 nhost,
                   DispatchPlan *out);
