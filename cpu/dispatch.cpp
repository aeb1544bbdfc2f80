// The branch dispatcher. The fast path is a flat table with one 32-bit entry per 4 guest bytes
// over all translated modules: the entry is the translated function's host address relative to
// an anchor just below the lowest one, 0 where no function starts. Host functions and hooks at
// fixed addresses sit in an open-addressed hash that is probed only when the table misses.
//
// Every entry into translated or host code is a guaranteed tail call ([[clang::musttail]]), at
// every optimisation level: a guest that branches indirectly from function to function forever
// runs in constant host stack.
#include "cpu/dispatch.h"

#include <cstdio>

#include "core/base/host.h"
#include "cpu/dispatch_int.h"
#include "cpu/kern_link.h"
#include "cpu/sjlj.h"
#include "platform/platform.h"

// The four values of the fast path, in one cache line. External linkage keeps the optimiser from
// splitting the record into separate variables.
struct alignas(64) DispatchRec {
  const u32 *slot;
  uintptr_t anchor;
  u64 lo;
  u64 slots;
};
extern DispatchRec rt_dispatch_rec;
DispatchRec rt_dispatch_rec;
#define D rt_dispatch_rec

namespace {

struct HostEntry {
  u64 addr;  // 0: empty
  GuestFn fn;
};

constexpr u64 kHostCap = 8192;
constexpr u64 kHostMax = 4096;
constexpr int kMaxMods = 16;

const RtModule *g_mods[kMaxMods];
RtModule g_mod_rows[kMaxMods];
int g_nmods;
bool g_ready;
u64 g_table_bytes;
u64 g_functions;
HostEntry g_host[kHostCap];
u64 g_nhost;

inline u64 host_hash(u64 a) { return ((a >> 2) * 0x9E3779B97F4A7C15ull) >> 51; }

inline u64 flat_index(u64 pc) {
  u64 d = pc - D.lo;
  return (d >> 2) | (d << 62);  // rotate right by 2: a misaligned pc or one below lo is huge
}

GuestFn host_lookup(u64 pc) {
  u64 h = host_hash(pc);
  for (u64 n = 0; n < kHostCap; ++n, h = (h + 1) & (kHostCap - 1)) {
    const HostEntry &e = g_host[h];
    if (e.addr == 0) return nullptr;
    if (e.addr == pc && e.fn) return e.fn;
  }
  return nullptr;
}

[[noreturn]] __attribute__((noinline, cold)) void dispatch_fail(Cpu *c) {
  u64 pc = c->pc;
  if (!g_ready) rt_fatal("rt_dispatch to %#llx before rt_dispatch_init", (unsigned long long)pc);
  const char *reason = "outside every module, no host function registered";
  if (pc % 4 != 0) {
    reason = "misaligned address";
  } else if (module_at(pc)) {
    reason = "not a function start";
  }
  char at[64], lr[64];
  rt_fatal("rt_dispatch: no function at guest pc %s: %s (lr %s)", rt_guest_name(pc, at, sizeof at),
           reason, rt_guest_name(c->x[30], lr, sizeof lr));
}

// The table missed: host functions, then a setjmp owner, then the failure report.
__attribute__((noinline)) void dispatch_slow(Cpu *c) {
  if (g_ready) {
    GuestFn fn = host_lookup(c->pc);
    if (fn) [[clang::musttail]] return fn(c);
  }
  rt_sj_resume(c);
  dispatch_fail(c);
}

}  // namespace

// A preemption request stands: yield the core, then dispatch as usual.
__attribute__((noinline, cold)) static void preempt_then_dispatch(Cpu *c) {
  RtThreadHead *t = rt_thread_head(c->thread);
  while (__atomic_load_n(&t->preempt, __ATOMIC_RELAXED)) kern_checkpoint();
  [[clang::musttail]] return rt_dispatch(c);
}

extern "C" void rt_dispatch(Cpu *c) {
  RtThread *t = c->thread;
  if (t && __atomic_load_n(&rt_thread_head(t)->preempt, __ATOMIC_RELAXED)) [[unlikely]]
    [[clang::musttail]] return preempt_then_dispatch(c);
  u64 i = flat_index(c->pc);
  if (i < D.slots) {
    u32 e = D.slot[i];
    if (e) [[likely]] {
      GuestFn fn = reinterpret_cast<GuestFn>(D.anchor + e);
      [[clang::musttail]] return fn(c);
    }
  }
  [[clang::musttail]] return dispatch_slow(c);
}

void rt_register_host(u64 addr, GuestFn fn) {
  if (g_ready) rt_fatal("rt_register_host(%#llx) after rt_dispatch_init", (unsigned long long)addr);
  if (addr == 0 || addr % 4 != 0 || !fn) {
    rt_fatal("rt_register_host: bad entry %#llx", (unsigned long long)addr);
  }
  if (g_nhost >= kHostMax) rt_fatal("rt_register_host: more than %d host functions", (int)kHostMax);
  u64 h = host_hash(addr);
  while (g_host[h].addr != 0) {
    if (g_host[h].addr == addr) rt_fatal("rt_register_host: %#llx registered twice", (unsigned long long)addr);
    h = (h + 1) & (kHostCap - 1);
  }
  g_host[h] = {addr, fn};
  ++g_nhost;
}

void dispatch_plan(const RtModule *const *mods, int count, const u64 *host_addrs, u64 nhost,
                   DispatchPlan *out) {
  u64 lo = ~0ull, hi = 0;
  uintptr_t fn_lo = ~uintptr_t(0), fn_hi = 0;
  u64 functions = 0;
  for (int m = 0; m < count; ++m) {
    const RtModule &md = *mods[m];
    if (m > 0 && md.base < mods[m - 1]->base + mods[m - 1]->size) {
      rt_fatal("dispatch: modules %s and %s overlap", mods[m - 1]->name, md.name);
    }
  }
  for (int m = 0; m < count; ++m) {
    const RtModule &md = *mods[m];
    for (u64 k = 0; k < md.count; ++k) {
      u64 a = md.addrs[k];
      if (a % 4 != 0 || a < md.base || a - md.base >= md.size) {
        rt_fatal("dispatch: %s_fn_addrs[%llu] = %#llx is misaligned or outside the module", md.name,
                 (unsigned long long)k, (unsigned long long)a);
      }
      if (k > 0 && a <= md.addrs[k - 1]) {
        rt_fatal("dispatch: %s_fn_addrs is not strictly ascending at [%llu] = %#llx", md.name,
                 (unsigned long long)k, (unsigned long long)a);
      }
      if (!md.fns[k]) rt_fatal("dispatch: %s_fn_ptrs[%llu] is NULL", md.name, (unsigned long long)k);
      uintptr_t h = reinterpret_cast<uintptr_t>(md.fns[k]);
      if (h < fn_lo) fn_lo = h;
      if (h > fn_hi) fn_hi = h;
    }
    if (md.count > 0) {
      if (md.addrs[0] < lo) lo = md.addrs[0];
      if (md.addrs[md.count - 1] + 4 > hi) hi = md.addrs[md.count - 1] + 4;
      functions += md.count;
    }
  }
  if (functions == 0) rt_fatal("dispatch: no functions in any module");
  if (hi - lo > 0x40000000ull) {
    rt_fatal("dispatch: modules span %#llx guest bytes, over the %#llx the flat table allows",
             (unsigned long long)(hi - lo), 0x40000000ull);
  }
  uintptr_t anchor = (fn_lo & ~uintptr_t(15)) - 16;
  if (fn_hi - anchor >= (1ull << 32)) {
    rt_fatal("dispatch: lifted code spans %#llx host bytes; slots hold 32-bit offsets (4 GiB)",
             (unsigned long long)(fn_hi - anchor));
  }
  for (u64 j = 0; j < nhost; ++j) {
    for (int m = 0; m < count; ++m) {
      const RtModule &md = *mods[m];
      if (host_addrs[j] >= md.base && host_addrs[j] - md.base < md.size) {
        rt_fatal("dispatch: host function at %#llx lies inside module %s",
                 (unsigned long long)host_addrs[j], md.name);
      }
    }
  }
  out->lo = lo;
  out->hi = hi;
  out->anchor = anchor;
  out->functions = functions;
  out->bytes = ((hi - lo) + 0xFFFF) & ~0xFFFFull;
}

void rt_dispatch_init(const RtModule *mods, int count) {
  if (g_ready || g_nmods) rt_fatal("rt_dispatch_init called twice");
  if (count < 1 || count > kMaxMods) rt_fatal("rt_dispatch_init: %d modules", count);
  // Our own copies, so that the callers' rows may live on their stacks.
  for (int m = 0; m < count; ++m) {
    g_mod_rows[m] = mods[m];
    int j = g_nmods;
    while (j > 0 && g_mods[j - 1]->base > mods[m].base) {
      g_mods[j] = g_mods[j - 1];
      --j;
    }
    g_mods[j] = &g_mod_rows[m];
    ++g_nmods;
  }
  u64 host_addrs[kHostMax];
  u64 nhost = 0;
  for (const HostEntry &e : g_host) {
    if (e.addr) host_addrs[nhost++] = e.addr;
  }
  DispatchPlan plan;
  dispatch_plan(g_mods, g_nmods, host_addrs, nhost, &plan);

  u32 *table = static_cast<u32 *>(plat_mem_alloc(plan.bytes));
  if (!table) rt_fatal("dispatch: cannot allocate a %llu-byte table", (unsigned long long)plan.bytes);
  for (int m = 0; m < g_nmods; ++m) {
    const RtModule &md = *g_mods[m];
    for (u64 k = 0; k < md.count; ++k) {
      table[(md.addrs[k] - plan.lo) / 4] =
          static_cast<u32>(reinterpret_cast<uintptr_t>(md.fns[k]) - plan.anchor);
    }
  }
  if (!plat_mem_protect(reinterpret_cast<u64>(table), plan.bytes, PLAT_PROT_READ)) {
    rt_fatal("dispatch: sealing the table failed");
  }
  g_table_bytes = plan.bytes;
  g_functions = plan.functions;
  D.slot = table;
  D.anchor = plan.anchor;
  D.lo = plan.lo;
  D.slots = (plan.hi - plan.lo) / 4;
  __atomic_store_n(&g_ready, true, __ATOMIC_RELEASE);
}

GuestFn rt_dispatch_lookup(u64 pc) {
  u64 i = flat_index(pc);
  if (i < D.slots && D.slot[i]) return reinterpret_cast<GuestFn>(D.anchor + D.slot[i]);
  return g_ready ? host_lookup(pc) : nullptr;
}

RtDispatchStats rt_dispatch_stats(void) {
  return {D.lo, D.lo + 4 * D.slots, D.slots, g_table_bytes, g_functions, g_nhost};
}

const RtModule *module_at(u64 pc) {
  for (int m = 0; m < g_nmods; ++m) {
    const RtModule *md = g_mods[m];
    if (md->base <= pc && pc - md->base < md->size) return md;
  }
  return nullptr;
}

const char *rt_guest_name(u64 pc, char *buf, int size) {
  const RtModule *m = module_at(pc);
  if (m) {
    snprintf(buf, (size_t)size, "%#llx (%s+%#llx)", (unsigned long long)pc, m->name,
             (unsigned long long)(pc - m->base));
  } else {
    snprintf(buf, (size_t)size, "%#llx", (unsigned long long)pc);
  }
  return buf;
}
