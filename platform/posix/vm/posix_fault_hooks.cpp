// Fault hooks: the access faults that the runtime's own protection tricks cause (lazy commit,
// frozen regions, write watches) are offered to up to three hooks before the crash report.
#include <errno.h>

#include "platform/plat_proc.h"
#include "platform/posix/vm/posix_vm_int.h"

thread_local int plat_fault_write;
thread_local u64 plat_fault_pc;
thread_local u64 plat_fault_ret;

namespace {

// Set during start-up or before the feature that uses them is armed; read by the handler on
// any thread.
std::atomic<PlatLazyHook> g_lazy{nullptr};
std::atomic<PlatWatchHook> g_watch{nullptr};
std::atomic<PlatFaultHook> g_fault{nullptr};

}  // namespace

void pvm_fault_handler_needed(void) {
  static const bool installed = (plat_signals_install(), true);
  (void)installed;
}

void plat_mem_lazy_hook(PlatLazyHook fn) {
  g_lazy.store(fn, std::memory_order_release);
  pvm_fault_handler_needed();
}

void plat_mem_watch_hook(PlatWatchHook fn) {
  g_watch.store(fn, std::memory_order_release);
  pvm_fault_handler_needed();
}

void plat_mem_fault_hook(PlatFaultHook fn) {
  g_fault.store(fn, std::memory_order_release);
  pvm_fault_handler_needed();
}

int plat_fault_offer(int kind, u64 addr, u64 pc) {
  int saved = errno;  // the interrupted code must not see the hooks' system calls
  plat_fault_write = kind == 1;
  plat_fault_pc = pc;
  int handled = 0;
  if (kind == 1 && pvm_trap_fault(addr)) {
    handled = 1;
  } else if (kind == 0 || kind == 1) {
    PlatLazyHook lazy = g_lazy.load(std::memory_order_acquire);
    if (lazy && lazy(addr)) {
      handled = 1;
    } else if (kind == 1) {
      PlatWatchHook watch = g_watch.load(std::memory_order_acquire);
      PlatFaultHook fault = g_fault.load(std::memory_order_acquire);
      handled = (watch && watch(addr, pc)) || (fault && fault(addr));
    }
  }
  errno = saved;
  return handled;
}
