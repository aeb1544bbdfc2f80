// The process's fault and crash signal handlers. Every access fault is first offered to the
// fault hooks of the memory layer (lazy commit, write watch, freezing); what none of them
// resolves, and every other fatal signal, becomes one call of the crash callback.
#include <link.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/uio.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "platform/platform.h"
#include "platform/posix/proc/posix_signals_int.h"

namespace {

struct ModRange {
  uintptr_t lo, hi;
};

PlatCrashFn crash_fn;
ModRange exe_range;
ModRange game_range;
std::atomic<int> installed;

constexpr size_t kAltStack = 128 * 1024;

// This thread's alternate signal stack, given back when the thread ends.
struct AltStack {
  void *mem = nullptr;
  ~AltStack() {
    if (!mem) return;
    stack_t off{};
    off.ss_flags = SS_DISABLE;
    sigaltstack(&off, nullptr);
    munmap(mem, kAltStack + 4096);
  }
};
thread_local AltStack alt_stack;
thread_local uintptr_t stack_lo;  // lowest usable address of this thread's stack

const int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};

int scan_module(struct dl_phdr_info *info, size_t, void *) {
  const char *name = info->dlpi_name ? info->dlpi_name : "";
  const char *slash = strrchr(name, '/');
  const char *file = slash ? slash + 1 : name;
  bool is_exe = exe_range.hi == 0 && name[0] == 0;
  bool is_game = strcmp(file, "kzvgame.so") == 0;
  if (!is_exe && !is_game) return 0;
  uintptr_t lo = UINTPTR_MAX, hi = 0;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr) &ph = info->dlpi_phdr[i];
    if (ph.p_type != PT_LOAD) continue;
    uintptr_t a = info->dlpi_addr + ph.p_vaddr;
    if (a < lo) lo = a;
    if (a + ph.p_memsz > hi) hi = a + ph.p_memsz;
  }
  if (lo >= hi) return 0;
  (is_exe ? exe_range : game_range) = {lo, hi};
  return 0;
}

// Reads memory of this process without faulting: the kernel copies it or says EFAULT.
bool safe_read(uintptr_t addr, void *out, size_t n) {
  struct iovec local = {out, n};
  struct iovec remote = {(void *)addr, n};
  return process_vm_readv(getpid(), &local, 1, &remote, 1, 0) == (ssize_t)n;
}

void classify(int sig, const siginfo_t *si, uintptr_t rsp, PlatCrash *c) {
  u32 code = PLAT_CRASH_UNHANDLED;
  switch (sig) {
    case SIGSEGV: {
      uintptr_t a = (uintptr_t)si->si_addr;
      // A fault just below the thread's usable stack is the guard page of an exhausted stack.
      bool overflow = stack_lo && a < stack_lo + 4096 && a + (1u << 20) >= stack_lo &&
                      rsp < stack_lo + 65536;
      code = overflow ? PLAT_CRASH_STACK_OVERFLOW : PLAT_CRASH_ACCESS_VIOLATION;
      break;
    }
    case SIGBUS:
      code = si->si_code == BUS_ADRERR ? PLAT_CRASH_IN_PAGE_ERROR : PLAT_CRASH_ACCESS_VIOLATION;
      break;
    case SIGILL:
      code = si->si_code == ILL_PRVOPC ? PLAT_CRASH_PRIV_INSTRUCTION : PLAT_CRASH_ILLEGAL_INSTRUCTION;
      break;
    case SIGFPE:
      code = si->si_code == FPE_INTDIV ? PLAT_CRASH_INT_DIVIDE_BY_ZERO : PLAT_CRASH_UNHANDLED;
      break;
    default:
      break;
  }
  c->code = code;
  c->what = plat_crash_kind(code);
}

char other_module[128];

void on_signal(int sig, siginfo_t *si, void *ctx) {
  ucontext_t *uc = (ucontext_t *)ctx;
  greg_t *r = uc->uc_mcontext.gregs;
  uintptr_t pc = (uintptr_t)r[REG_RIP];
  uintptr_t rsp = (uintptr_t)r[REG_RSP];
  bool access_fault = (sig == SIGSEGV || sig == SIGBUS) && si->si_code > 0;
  int kind = -1;
  if (access_fault) {
    u64 err = (u64)r[REG_ERR];
    kind = (err & 0x10) ? 8 : (err & 0x2) ? 1 : 0;
    if (plat_fault_offer(kind, (u64)(uintptr_t)si->si_addr, pc)) return;
  }
  PlatCrashFn fn = crash_fn;
  if (!fn) {
    // Nobody reports crashes: let the signal take its default course on return.
    signal(sig, SIG_DFL);
    return;
  }
  PlatCrash c{};
  classify(sig, si, rsp, &c);
  c.rip = pc;
  c.access = access_fault ? kind : -1;
  c.addr = access_fault ? (u64)(uintptr_t)si->si_addr : 0;
  if (pc >= exe_range.lo && pc < exe_range.hi) {
    c.module = "kzv";
    c.offset = pc - exe_range.lo;
  } else if (pc >= game_range.lo && pc < game_range.hi) {
    c.module = "kzvgame";
    c.offset = pc - game_range.lo;
  } else {
    // Other libraries have no handlers of their own here, so their faults are reported too,
    // under their file name.
    uintptr_t base = 0;
    if (pc && plat_module_of(pc, other_module, sizeof other_module, &base)) {
      c.module = other_module[0] ? other_module : "unknown";
      c.offset = pc - base;
    } else {
      c.module = "no module";
      c.offset = pc;
      u64 word = 0;
      if (rsp && rsp % 8 == 0 && safe_read(rsp, &word, 8)) c.ret = (uintptr_t)word;
    }
  }
  fn(&c);
  signal(sig, SIG_DFL);
}

}  // namespace

const char *plat_crash_kind(u32 code) {
  switch (code) {
    case PLAT_CRASH_ACCESS_VIOLATION: return "access violation";
    case PLAT_CRASH_IN_PAGE_ERROR: return "in-page error";
    case PLAT_CRASH_ILLEGAL_INSTRUCTION: return "illegal instruction";
    case PLAT_CRASH_INT_DIVIDE_BY_ZERO: return "integer division by zero";
    case PLAT_CRASH_PRIV_INSTRUCTION: return "privileged instruction";
    case PLAT_CRASH_STACK_OVERFLOW: return "stack overflow";
    case PLAT_CRASH_INVALID_PARAMETER: return "C runtime invalid parameter";
    default: return "unhandled exception";
  }
}

void plat_signal_stack_thread(void) {
  if (alt_stack.mem) return;
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) == 0) {
    void *addr = nullptr;
    size_t size = 0;
    if (pthread_attr_getstack(&attr, &addr, &size) == 0) stack_lo = (uintptr_t)addr;
    pthread_attr_destroy(&attr);
  }
  void *mem = mmap(nullptr, kAltStack + 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mem == MAP_FAILED) return;
  mprotect(mem, 4096, PROT_NONE);  // guard below the alternate stack
  stack_t ss{};
  ss.ss_sp = (char *)mem + 4096;
  ss.ss_size = kAltStack;
  if (sigaltstack(&ss, nullptr) == 0) {
    alt_stack.mem = mem;
  } else {
    munmap(mem, kAltStack + 4096);
  }
}

void plat_signals_install(void) {
  int expected = 0;
  if (!installed.compare_exchange_strong(expected, 1)) {
    while (installed.load() != 2) {
    }
    return;
  }
  dl_iterate_phdr(scan_module, nullptr);
  plat_signal_stack_thread();
  struct sigaction sa{};
  sa.sa_sigaction = on_signal;
  // SA_NODEFER: a fault inside the report re-enters the handler, which then ends the process
  // at once instead of the kernel killing it without a word.
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
  sigemptyset(&sa.sa_mask);
  // A thread stopped while it resolves a fault would hold the fault layer's locks for as long as
  // it stays stopped; it is stopped only once the fault is dealt with.
  sigaddset(&sa.sa_mask, posix_intr_signal());
  for (int s : kSignals) sigaction(s, &sa, nullptr);
  installed.store(2);
}

void plat_crash_hook(PlatCrashFn fn) {
  crash_fn = fn;
  plat_signals_install();
}

void plat_crash_modules_refresh(void) { dl_iterate_phdr(scan_module, nullptr); }

void plat_crash_game_range(uintptr_t *lo, uintptr_t *hi) {
  *lo = game_range.lo;
  *hi = game_range.hi;
}
