// Write watch: which back end tracks writes, and the queries that go to it.
#include "platform/plat_log.h"
#include "platform/posix/vm/posix_vm_int.h"

namespace {

// Settles a process-wide write-watch back end and routes write queries to the code that answers
// them. Zero means undecided: the first plat_mem_watch_backend call probes the kernel and
// publishes its choice here, unless plat_mem_watch_force stored one earlier. Queries ignore this
// value and follow each reservation's own watch field.
std::atomic<int> g_backend{0};

}  // namespace

const char *plat_mem_watch_unavailable(int b) {
  if (b == PLAT_WATCH_TRAP) return nullptr;
  if (b == PLAT_WATCH_KERNEL) return pvm_uffd_unavailable();
  return "no such write-watch back end";
}

int plat_mem_watch_backend(void) {
  int b = g_backend.load(std::memory_order_acquire);
  if (b) return b;
  const char *why = pvm_uffd_unavailable();
  int chosen = why ? PLAT_WATCH_TRAP : PLAT_WATCH_KERNEL;
  // On a lost race b receives the value already stored, so the loser returns that one and only the
  // winner logs.
  if (!g_backend.compare_exchange_strong(b, chosen, std::memory_order_acq_rel)) return b;
  if (why) {
    plat_log("vm: write watch by write traps (%s)", why);
  } else {
    plat_log("vm: write watch by the kernel (userfaultfd asynchronous write protection)");
  }
  return chosen;
}

int plat_mem_watch_force(int b) {
  // Zero is refused here as well, so a choice once made cannot go back to undecided.
  if (plat_mem_watch_unavailable(b)) return 0;
  g_backend.store(b, std::memory_order_release);
  return 1;
}

i64 plat_mem_written(u64 addr, u64 n, u64 *pages, u64 max, int reset) {
  if (max == 0 || n == 0) return 0;
  u64 a, e;
  PvmRes *r = pvm_page_range(addr, n, &a, &e) ? pvm_find_range(a, e - a) : nullptr;
  if (!r || !r->watch) return -1;
  u64 p0 = (a - r->base) / PVM_PAGE, p1 = (e - r->base) / PVM_PAGE;
  if (r->watch == PLAT_WATCH_TRAP) return pvm_trap_written(r, p0, p1, pages, max, reset);
  return pvm_uffd_written(r, p0, p1, pages, max, reset);
}

int plat_mem_prepare_write(u64 addr, u64 n) {
  if (n == 0) return 1;
  u64 a, e;
  if (!pvm_page_range(addr, n, &a, &e)) return 0;
  // Only the trap back end keeps writable pages from the kernel.
  int ok = 1;
  for (int i = 0, count = pvm_count(); i < count; i++) {
    PvmRes *r = pvm_at(i);
    if (r->watch != PLAT_WATCH_TRAP || e <= r->base || r->base + r->size <= a) continue;
    u64 lo = a > r->base ? a : r->base, hi = e < r->base + r->size ? e : r->base + r->size;
    pvm_lock(&r->lock);
    // The mask and value limit this to committed read-write pages. A failure is remembered while
    // the remaining reservations are still tried.
    if (!pvm_trap_mark(r, (lo - r->base) / PVM_PAGE, (hi - r->base) / PVM_PAGE, PG_STATE,
                       PG_COMMITTED_RW)) {
      ok = 0;
    }
    pvm_unlock(&r->lock);
  }
  return ok;
}
