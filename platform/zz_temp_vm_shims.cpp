// TEMPORARY stand-ins until the process's own signal handlers and log land; weak, so the real
// definitions replace them. To be deleted when those arrive.
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <ucontext.h>

#include "core/base/host.h"
#include "platform/plat_proc.h"
#include "platform/plat_vm.h"

namespace {

void on_fault(int sig, siginfo_t *si, void *ctx) {
  ucontext_t *uc = (ucontext_t *)ctx;
  int kind = 0;
  if (sig == SIGSEGV) {
    // Page-fault error code: bit 1 a write, bit 4 an instruction fetch.
    u64 err = (u64)uc->uc_mcontext.gregs[REG_ERR];
    kind = (err & 0x10) ? 8 : (err & 0x2) ? 1 : 0;
  }
  plat_fault_ret = 0;
  if (plat_fault_offer(kind, (u64)si->si_addr, (u64)uc->uc_mcontext.gregs[REG_RIP])) return;
  signal(sig, SIG_DFL);
  raise(sig);
}

}  // namespace

__attribute__((weak)) void plat_signals_install(void) {
  static const bool done = [] {
    struct sigaction sa = {};
    sa.sa_sigaction = on_fault;
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGSEGV, &sa, nullptr);
    sigaction(SIGBUS, &sa, nullptr);
    return true;
  }();
  (void)done;
}

__attribute__((weak)) void rt_log(const char *fmt, ...) {
  char line[1024];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(line, sizeof line, fmt, ap);
  va_end(ap);
  fprintf(stderr, "[host] %s\n", line);
}
