/*
 * Maps host code addresses back to guest functions and uses that map to describe a fault.
 * crash_map_build collects the pairs and fn_rev_set sorts and keeps them; at a fault,
 * crash_handler looks up host addresses through lifted_function and has ldr_describe turn the
 * guest addresses into text. Until a map is set the lookups give 0 and the report leaves those
 * names out. Guest registers and frames are printed only when the faulting thread has a guest Cpu.
 */
#include "core/boot/rt_crash_report.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>

#include "core/base/host.h"
#include "core/boot/gamelib.h"
#include "cpu/dispatch.h"
#include "core/boot/ldr.h"
#include "core/kernel/kern_cpu.h"

namespace {

std::atomic<int> crashing;
std::atomic<const char *> context;
const FnRev *fn_rev;
size_t fn_rev_n;
uintptr_t fn_code_lo, fn_code_hi;

}  // namespace

void crash_context_set(const char *what) { context.store(what); }

// The array is kept, not copied, so it must stay allocated and unchanged afterwards.
void fn_rev_set(FnRev *pairs, size_t n, uintptr_t code_lo, uintptr_t code_hi) {
  std::sort(pairs, pairs + n, [](const FnRev &a, const FnRev &b) { return a.host < b.host; });
  fn_code_lo = code_lo;
  fn_code_hi = code_hi;
  fn_rev_n = n;
  fn_rev = pairs;
}

void crash_map_build(void) {
  RtModule mods[16];
  int n = rt_linked_modules(mods, 16);
  size_t total = 0;
  for (int i = 0; i < n; ++i) total += mods[i].count;
  // Room for at least one pair is requested even when there are no functions. The array is never
  // freed, because fn_rev goes on pointing to it.
  FnRev *pairs = new (std::nothrow) FnRev[total ? total : 1];
  if (!pairs) {
    rt_log("crash: no memory for the map of translated functions; crash reports will not name them");
    return;
  }
  size_t k = 0;
  for (int i = 0; i < n; ++i) {
    for (u64 j = 0; j < mods[i].count; ++j) pairs[k++] = {(uintptr_t)mods[i].fns[j], mods[i].addrs[j]};
  }
  uintptr_t lo = 0, hi = 0;
  plat_crash_game_range(&lo, &hi);
  fn_rev_set(pairs, k, lo, hi);
}

// Finds the last pair that starts at or below addr. With starts 0x1000, 0x1400 and 0x2000, address
// 0x1500 ends the search at lo = 2, so pair 1 is the answer.
u64 lifted_function(uintptr_t addr) {
  const FnRev *v = fn_rev;
  size_t n = fn_rev_n;
  if (!v || n == 0 || addr < fn_code_lo || addr >= fn_code_hi) return 0;
  size_t lo = 0, hi = n;  // first pair above addr
  while (lo < hi) {
    size_t mid = lo + (hi - lo) / 2;
    if (v[mid].host <= addr) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo == 0 ? 0 : v[lo - 1].guest;
}

void crash_handler(const PlatCrash *c) {
  // A second fault, on another thread or inside this handler, exits at once instead of starting
  // another report.
  if (crashing.exchange(1)) plat_exit(71);
  char d[256];
  // An address in no module is reported as the program's own: a jump through a bad pointer.
  const char *module = !c->module || strcmp(c->module, "no module") == 0 ? "kzv" : c->module;
  rt_logf("FATAL: %s (%#x) at host %p (%s+%#llx)", c->what, c->code, (void *)c->rip, module,
          (unsigned long long)c->offset);
  if (c->access >= 0) {
    const char *kind = c->access == 1 ? "writing" : c->access == 8 ? "executing" : "reading";
    rt_logf(", %s address %#llx", kind, (unsigned long long)c->addr);
  }
  rt_logf("\n");
  if (const char *what = context.load()) rt_logf("  while %s\n", what);
  // After a call through a bad pointer the word at rsp is still the return address, so it can name
  // the caller when rip cannot.
  if (c->ret) {
    u64 g = lifted_function(c->ret);
    rt_logf("  word at rsp %p%s%s\n", (void *)c->ret, g ? ", in lifted function " : "",
            g ? ldr_describe(g, d, sizeof d) : "");
  }
  if (u64 g = lifted_function(c->rip)) {
    rt_logf("  in lifted function f_%llx = %s\n", (unsigned long long)g, ldr_describe(g, d, sizeof d));
  }
  if (Cpu *cpu = kern_cpu()) {
    for (int i = 0; i <= 30; ++i) {
      // Lines break after x3, x7 and so on up to x27; x28 to x30 share the last line with sp.
      rt_logf("  x%-2d %016llx%s", i, (unsigned long long)cpu->x[i], (i % 4 == 3 && i < 28) ? "\n" : "");
    }
    rt_logf("  sp  %016llx\n  pc  %016llx  lr %s\n", (unsigned long long)cpu->sp,
            (unsigned long long)cpu->pc, ldr_describe(cpu->x[30], d, sizeof d));
    u64 fp = cpu->x[29];
    // Each frame record holds the next frame pointer and a return address. Readability is tested
    // before each read, because a fault here would end the report. The chain must climb by less
    // than 0x4000000 a step, which with the limit of 32 frames stops loops and stray pointers.
    for (int frame = 0; frame < 32 && fp && fp % 8 == 0 && plat_mem_readable(fp, 16); ++frame) {
      const u64 *rec = (const u64 *)(uintptr_t)fp;
      rt_logf("  guest frame %2d: %s\n", frame, ldr_describe(rec[1], d, sizeof d));
      u64 next = rec[0];
      if (next <= fp || next - fp >= 0x4000000) break;
      fp = next;
    }
  } else {
    rt_logf("  not on a guest thread\n");
  }
  fflush(stderr);
  plat_exit(71);
}
