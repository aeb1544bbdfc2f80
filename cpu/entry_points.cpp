// Exported entry points of components that sit above the CPU bridge.
#include "cpu/exports.h"
#include "cpu/fnprof.h"

std::atomic<void (*)(u64 addr, u64 lr)> fnprof_census{nullptr};
std::atomic<void (*)(u64 addr, u64 lr, u64 x0)> fnprof_watch{nullptr};

// The game library calls this at the entry of its functions while its profiling flag is set.
extern "C" void fnprof_hit(u64 addr, u64 lr, u64 x0) {
  if (void (*census)(u64, u64) = fnprof_census.load(std::memory_order_acquire)) census(addr, lr);
  if (void (*watch)(u64, u64, u64) = fnprof_watch.load(std::memory_order_acquire)) watch(addr, lr, x0);
}
