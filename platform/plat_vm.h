// Virtual memory at fixed addresses, write watch and fault hooks.
#pragma once

#include "platform/plat_types.h"

typedef int (*PlatLazyHook)(u64 addr);
typedef int (*PlatWatchHook)(u64 addr, u64 pc);
typedef int (*PlatFaultHook)(u64 addr);

void plat_mem_lazy_hook(PlatLazyHook fn);
void plat_mem_watch_hook(PlatWatchHook fn);
void plat_mem_fault_hook(PlatFaultHook fn);

// Offers one access fault to the hooks in their order (lazy, watch, fault). kind is 0 read,
// 1 write, 8 instruction fetch. 1 when a hook resolved it and the instruction may run again.
// Called from the signal handler.
int plat_fault_offer(int kind, u64 addr, u64 pc);

int plat_mem_readable(u64 addr, u64 n);
