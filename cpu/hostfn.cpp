// Host functions at fake guest addresses. Every slot of the window is entered through one
// common entry, which counts the call, releases the virtual core around blocking calls and
// then tail-calls the host function with the caller's register file.
#include "cpu/hostfn.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <xmmintrin.h>

#include "core/base/cfg.h"
#include "core/base/host.h"
#include "cpu/dispatch.h"
#include "cpu/hostfn_int.h"
#include "cpu/kern_link.h"
#include "platform/platform.h"

// Bounds of the link-time tables, made by the linker for sections named like identifiers.
extern "C" const RtHostEntry __start_ovr[], __stop_ovr[];
extern "C" const RtHostEntry __start_obs[], __stop_obs[];
extern "C" const RtHostEntry __start_fns[], __stop_fns[];

// One unnamed row per table, so that every section exists even when no component adds rows.
HOST_OVERRIDE(nullptr, nullptr);
HOST_OBSERVER(nullptr, nullptr);
HOST_FUNCTION(nullptr, nullptr);

namespace {

// The index of a slot fixes its guest address. Several threads bump the counters at once, so these
// are atomic, while the name, function and blocking flag are plain fields set during registration.
struct Slot {
  const char *name;
  GuestFn fn;
  // Guest definition behind an observer; 0 for a plain host function, which rt_original refuses.
  u64 original;
  std::atomic<u64> calls;
  int blocking;
  // The times are in nanoseconds and grow only while host_time is 1.
  std::atomic<u64> ns_render;
  std::atomic<u64> ns_other;
  std::atomic<u64> n_render;
};

// A slot's counters at one moment, for the timing windows.
struct SlotSnap {
  const char *name;
  u64 calls;
  u64 ns_render;
  u64 ns_other;
  u64 n_render;
};

constexpr int kMaxAdded = 64;
constexpr char kFsPrefix[] = "_ZN2vz2fs";

Slot slots[HOSTFN_SLOTS];
// Count of filled slots. A slot's name and function are written before the count that covers it is
// stored.
std::atomic<u64> nslots;
RtHostEntry added[kMaxAdded];
int nadded;
int sealed;
// -1 until the first host call reads the setting, then 0 or 1.
std::atomic<int> host_time{-1};
std::atomic<const HostfnGame *> game{nullptr};
u64 t_last;
// Running totals at the previous window. Each win row is the current total minus these, and order
// holds pointers into win so that sorting leaves the rows in place.
SlotSnap prev[HOSTFN_SLOTS];
SlotSnap win[HOSTFN_SLOTS];
const SlotSnap *order[HOSTFN_SLOTS];

// Slot 3 is at 0x7020000030. The last possible slot, 4095, is at 0x702000fff0, below
// HOSTFN_RETURN, so the return address can't collide with a slot.
inline u64 slot_addr(u64 i) { return HOSTFN_WINDOW + 16 * i; }

void table_bounds(int observers, const RtHostEntry **b, const RtHostEntry **e) {
  if (observers) {
    *b = __start_obs;
    *e = __stop_obs;
  } else {
    *b = __start_ovr;
    *e = __stop_ovr;
  }
}

const RtHostEntry *table_find(int observers, const char *name) {
  const RtHostEntry *b, *e;
  table_bounds(observers, &b, &e);
  for (const RtHostEntry *r = b; r < e; ++r) {
    if (r->name && strcmp(r->name, name) == 0) return r;
  }
  return nullptr;
}

const char *describe(u64 addr, char *buf, size_t size) {
  const HostfnGame *g = game.load(std::memory_order_acquire);
  if (g && g->describe) return g->describe(addr, buf, size);
  return rt_guest_name(addr, buf, (int)size);
}

int modules_loaded() {
  const HostfnGame *g = game.load(std::memory_order_acquire);
  return g && g->loaded ? g->loaded() : 0;
}

int game_modules(RtModule *out, int max) {
  const HostfnGame *g = game.load(std::memory_order_acquire);
  return g && g->modules ? g->modules(out, max) : 0;
}

[[noreturn]] __attribute__((noinline, cold)) void bad_entry(Cpu *c) {
  char lr[160];
  rt_fatal("host function call at %#llx: no host function registered there (lr %s)",
           (unsigned long long)c->pc, describe(c->x[30], lr, sizeof lr));
}

__attribute__((noinline, cold)) void first_call_trace(Cpu *c, const Slot &s) {
  // x30 holds the address after the branch, and guest instructions are 4 bytes long, so
  // subtracting 4 names the call itself and not the code that follows it.
  char from[160];
  rt_log("host call %s from %s", s.name, describe(c->x[30] - 4, from, sizeof from));
}

__attribute__((noinline, cold)) int decide_host_time(void) {
  const char *v = cfg_get("KZV_HOST_TIME");
  // Unset, empty or starting with 0 means off; any other value means on.
  int on = (v && v[0] && v[0] != '0') ? 1 : 0;
  host_time.store(on, std::memory_order_relaxed);
  return on;
}

// The call with host-depth tracking, so the kernel knows the thread is inside host code.
void hostfn_tracked(Cpu *c, GuestFn fn) {
  RtThreadHead *t = rt_thread_head(c->thread);
  // Only the thread itself writes its depth; the kernel reads it from other threads atomically.
  __atomic_store_n(&t->host_depth, t->host_depth + 1, __ATOMIC_RELAXED);
  fn(c);
  // The thread is read from c again, so the depth comes off the record that c names after the
  // call.
  RtThread *now = c->thread;
  RtThreadHead *t2 = rt_thread_head(now);
  int depth = t2->host_depth;
  __atomic_store_n(&t2->host_depth, depth - 1, __ATOMIC_RELAXED);
  // depth is the value before the decrement, so 1 means the outermost host call has ended. With
  // two nested calls the inner one sees 2 and does nothing; the outer one sees 1, stores 0 and
  // only then tells the kernel about a standing request.
  if (depth == 1 && __atomic_load_n(&t2->preempt, __ATOMIC_RELAXED)) kern_host_left(now);
}

void call_body(Cpu *c, const Slot &s) {
  if (s.blocking) {
    // away remembers whether a core was really given up, so that kern_core_back takes one again
    // only in that case.
    int away = kern_core_away();
    if (kern_host_track && c->thread) {
      hostfn_tracked(c, s.fn);
    } else {
      s.fn(c);
    }
    kern_core_back(&away);
  } else if (kern_host_track && c->thread) {
    hostfn_tracked(c, s.fn);
  } else {
    s.fn(c);
  }
}

__attribute__((noinline)) void hostfn_timed(Cpu *c, Slot &s) {
  u64 t0 = plat_now_ns();
  u32 tid = plat_thread_id();
  call_body(c, s);
  // The time is inclusive: it covers getting the core back, and also host calls made by guest code
  // that this function calls, which count in their own slots too.
  u64 dt = plat_now_ns() - t0;
  if (tid == __atomic_load_n(&prof_render_tid, __ATOMIC_RELAXED)) {
    s.ns_render.fetch_add(dt, std::memory_order_relaxed);
    s.n_render.fetch_add(1, std::memory_order_relaxed);
  } else {
    s.ns_other.fetch_add(dt, std::memory_order_relaxed);
  }
}

// The common entry of every slot, reached through the dispatcher with c->pc = the slot address.
void hostfn_entry(Cpu *c) {
  // For a pc below the window the unsigned subtraction wraps to a huge offset, so the index check
  // also rejects addresses on that side.
  u64 off = c->pc - HOSTFN_WINDOW;
  u64 i = off / 16;
  if (off % 16 != 0 || i >= nslots.load(std::memory_order_relaxed)) [[unlikely]] bad_entry(c);
  Slot &s = slots[i];
  int timing = host_time.load(std::memory_order_relaxed);
  if (timing < 0) [[unlikely]] timing = decide_host_time();
  // The old count comes back from the increment, so just one thread sees 0 and a slot is traced at
  // most once, even when first calls race.
  u64 before = s.calls.fetch_add(1, std::memory_order_relaxed);
  if (timing) {
    hostfn_timed(c, s);
    return;
  }
  if (before == 0 && (rt_trace & RT_TRACE_HOSTCALL)) [[unlikely]] first_call_trace(c, s);
  // Both cases have work to do after the host function returns, which rules out the tail call
  // below.
  if (s.blocking || (kern_host_track && c->thread)) {
    call_body(c, s);
    return;
  }
  GuestFn fn = s.fn;
  // c->pc still holds the slot address when the host function starts; rt_original finds its slot
  // by it.
  [[clang::musttail]] return fn(c);
}

// Registered at HOSTFN_RETURN when the window is sealed. It runs if that address itself is
// dispatched, and ends the run.
[[noreturn]] void return_sentinel(Cpu *c) {
  rt_fatal("guest code jumped to the host return address %#llx (x0 %#llx)",
           (unsigned long long)HOSTFN_RETURN, (unsigned long long)c->x[0]);
}

// Runs the guest function at fn with the return sentinel as link register; x30 and pc are
// restored afterwards.
u64 guest_call(Cpu *c, u64 fn) {
  u64 saved_lr = c->x[30];
  u64 saved_pc = c->pc;
  c->x[30] = HOSTFN_RETURN;
  c->pc = fn;
  rt_dispatch(c);
  // Only x30 and pc are put back; the other registers stay as the guest left them. With pc on the
  // slot address again, an observer can still call rt_original.
  c->x[30] = saved_lr;
  c->pc = saved_pc;
  return c->x[0];
}

}  // namespace

const RtHostEntry *hostfn_override(const char *name) {
  for (int i = 0; i < nadded; ++i) {
    if (strcmp(added[i].name, name) == 0) return &added[i];
  }
  return table_find(0, name);
}

const RtHostEntry *hostfn_observer(const char *name) { return table_find(1, name); }

int hostfn_table_size(int observers) {
  const RtHostEntry *b, *e;
  table_bounds(observers, &b, &e);
  int n = 0;
  for (const RtHostEntry *r = b; r < e; ++r) n += r->name != nullptr;
  return n;
}

const char *hostfn_table_name(int observers, int i) {
  const RtHostEntry *b, *e;
  table_bounds(observers, &b, &e);
  for (const RtHostEntry *r = b; r < e; ++r) {
    // The short circuit lowers i for named rows only. With rows null, A, B and i = 1, the null row
    // is skipped, A lowers i to 0 and B is returned.
    if (r->name && i-- == 0) return r->name;
  }
  return nullptr;
}

void hostfn_add_override(const char *name, GuestFn fn) {
  if (modules_loaded() != 0) rt_fatal("hostfn_add_override(%s) after ldr_load", name);
  if (nadded >= kMaxAdded) rt_fatal("hostfn_add_override: more than %d", kMaxAdded);
  added[nadded++] = {name, fn};
}

// Registrations must come one at a time, because the next free slot is taken from a plain load of
// the count.
u64 hostfn_register(const char *name, GuestFn fn) {
  if (sealed) rt_fatal("hostfn_register(%s) after hostfn_seal", name ? name : "(null)");
  if (!name || !fn) rt_fatal("hostfn_register: empty entry");
  u64 n = nslots.load(std::memory_order_relaxed);
  for (u64 i = 0; i < n; ++i) {
    // Both must match: one function under two names gets two slots, each with its own counts.
    if (slots[i].fn == fn && strcmp(slots[i].name, name) == 0) return slot_addr(i);
  }
  if (n >= HOSTFN_SLOTS) rt_fatal("hostfn_register: more than %d host functions", (int)HOSTFN_SLOTS);
  Slot &s = slots[n];
  // The pointer is kept, not the text, so the string has to live as long as the slot.
  s.name = name;
  s.fn = fn;
  s.original = 0;
  // The minus 1 leaves out the terminating zero, so that just the 9 prefix characters are
  // compared.
  s.blocking = strncmp(name, kFsPrefix, sizeof kFsPrefix - 1) == 0;
  rt_register_host(slot_addr(n), hostfn_entry);
  // Published last, so a reader that loads this count with acquire finds the slot's name and
  // function in place.
  nslots.store(n + 1, std::memory_order_release);
  return slot_addr(n);
}

u64 hostfn_register_observer(const char *name, GuestFn fn, u64 original) {
  u64 a = hostfn_register(name, fn);
  // This undoes slot_addr. Registering the same pair again reuses the slot and replaces its guest
  // definition.
  slots[(a - HOSTFN_WINDOW) / 16].original = original;
  return a;
}

const char *hostfn_name(u64 addr) {
  if (addr == HOSTFN_RETURN) return "<return to host>";
  u64 n = nslots.load(std::memory_order_acquire);
  if (addr < HOSTFN_WINDOW || (addr - HOSTFN_WINDOW) % 16 != 0) return nullptr;
  u64 i = (addr - HOSTFN_WINDOW) / 16;
  return i < n ? slots[i].name : nullptr;
}

u64 hostfn_address(GuestFn fn) {
  // The "fns" rows get their slots during sealing, so an earlier lookup would miss valid
  // functions.
  if (!sealed) rt_fatal("hostfn_address before hostfn_seal");
  u64 n = nslots.load(std::memory_order_relaxed);
  for (u64 i = 0; i < n; ++i) {
    if (slots[i].fn == fn) return slot_addr(i);
  }
  rt_fatal("hostfn_address: %p is not a HOST_FUNCTION", reinterpret_cast<void *>(fn));
}

void hostfn_seal_modules(const RtModule *mods, int count) {
  if (sealed) return;
  for (const RtHostEntry *r = __start_fns; r < __stop_fns; ++r) {
    // Has to run before sealed is set, since hostfn_register is fatal from then on.
    if (r->name) hostfn_register(r->name, r->fn);
  }
  rt_register_host(HOSTFN_RETURN, return_sentinel);
  sealed = 1;
  rt_dispatch_init(mods, count);
}

void hostfn_set_game(const HostfnGame *g) { game.store(g, std::memory_order_release); }

void hostfn_seal(void) {
  // Without this check a second call would run patch_hosts again.
  if (sealed) return;
  const HostfnGame *g = game.load(std::memory_order_acquire);
  if (g && g->patch_hosts) g->patch_hosts();
  RtModule rows[16];
  int n = game_modules(rows, 16);
  hostfn_seal_modules(rows, n);
}

u64 hostfn_calls(void) {
  u64 sum = 0, n = nslots.load(std::memory_order_acquire);
  for (u64 i = 0; i < n; ++i) sum += slots[i].calls.load(std::memory_order_relaxed);
  return sum;
}

void hostfn_report(void) {
  u64 n = nslots.load(std::memory_order_acquire);
  // Static because 4096 rows of 40 bytes are too much to put on a stack lightly; two reports must
  // therefore not overlap.
  static SlotSnap rows[HOSTFN_SLOTS];
  int used = 0;
  u64 total = 0;
  for (u64 i = 0; i < n; ++i) {
    u64 calls = slots[i].calls.load(std::memory_order_relaxed);
    total += calls;
    if (calls) rows[used++] = {slots[i].name, calls, 0, 0, 0};
  }
  qsort(rows, (size_t)used, sizeof rows[0], [](const void *a, const void *b) {
    u64 x = static_cast<const SlotSnap *>(a)->calls, y = static_cast<const SlotSnap *>(b)->calls;
    // Compared rather than subtracted, as a 64-bit difference may not fit the int result. The
    // largest count comes first.
    return x < y ? 1 : x > y ? -1 : 0;
  });
  rt_log("host calls: %llu in %d of %d host functions", (unsigned long long)total, used, (int)n);
  for (int i = 0; i < used; ++i) rt_log("  %10llu  %s", (unsigned long long)rows[i].calls, rows[i].name);
}

void hostfn_time_report(u64 frame) {
  if (frame % 600 == 0) hostfn_time_window(frame);
}

void hostfn_time_window(u64 frame) {
  // Also leaves while the setting is still undecided (-1), that is, before any host call.
  if (host_time.load(std::memory_order_relaxed) != 1) return;
  u64 now = plat_now_ns();
  u64 last = t_last;
  t_last = now;
  u64 n = nslots.load(std::memory_order_acquire);
  int used = 0;
  for (u64 i = 0; i < n; ++i) {
    SlotSnap cur{slots[i].name, slots[i].calls.load(std::memory_order_relaxed),
                 slots[i].ns_render.load(std::memory_order_relaxed),
                 slots[i].ns_other.load(std::memory_order_relaxed),
                 slots[i].n_render.load(std::memory_order_relaxed)};
    // A slot with 1500 calls now and 900 at the last window shows 600.
    win[i] = {cur.name, cur.calls - prev[i].calls, cur.ns_render - prev[i].ns_render,
              cur.ns_other - prev[i].ns_other, cur.n_render - prev[i].n_render};
    prev[i] = cur;
    if (win[i].ns_render + win[i].ns_other) order[used++] = &win[i];
  }
  // The first window only records the baseline. Equal times would make the span below zero and the
  // rates meaningless.
  if (last == 0 || last == now) return;
  qsort(order, (size_t)used, sizeof order[0], [](const void *a, const void *b) {
    const SlotSnap *x = *static_cast<const SlotSnap *const *>(a);
    const SlotSnap *y = *static_cast<const SlotSnap *const *>(b);
    u64 tx = x->ns_render + x->ns_other, ty = y->ns_render + y->ns_other;
    return tx < ty ? 1 : tx > ty ? -1 : 0;
  });
  double span = (double)(now - last);
  rt_log("host time: frame %llu, %.1f s; per second of wall clock (render thread / other guest threads):",
         (unsigned long long)frame, span / 1e9);
  for (int i = 0; i < used && i < 25; ++i) {
    // Nanoseconds times 1000 over the span give milliseconds per second: 5,000,000 ns within 10 s
    // is 0.5 ms/s.
    rt_log("  %7.1f ms/s render %7.1f ms/s other %8llu calls  %s", order[i]->ns_render * 1000.0 / span,
           order[i]->ns_other * 1000.0 / span, (unsigned long long)order[i]->calls, order[i]->name);
  }
}

void rt_fpcr_sync(Cpu *c) {
  u32 old = _mm_getcsr();
  u32 want = old & ~0xE040u;
  // Bit 24 of FPCR is flush-to-zero. The host splits it in two: 0x8000 flushes tiny results and
  // 0x40 reads tiny inputs as zero. A control word of 0x1F80 becomes 0x9FC0.
  if (c->fpcr & (1u << 24)) want |= 0x8040u;
  if (want != old) _mm_setcsr(want);
}

u64 rt_call_args(Cpu *c, u64 fn, int n, const u64 *args, int given) {
  if (n > 8) rt_fatal("rt_call: %d arguments", n);
  // n is written by hand at the call while given is counted by the template, so a forgotten
  // argument stops here instead of leaving a stale register.
  if (n != given) rt_fatal("rt_call: %d arguments announced, %d given", n, given);
  if (!sealed) hostfn_seal();
  for (int i = 0; i < n; ++i) c->x[i] = args[i];
  rt_fpcr_sync(c);
  return guest_call(c, fn);
}

u64 rt_original(Cpu *c) {
  u64 pc = c->pc;
  u64 n = nslots.load(std::memory_order_acquire);
  u64 i = (pc - HOSTFN_WINDOW) / 16;
  // An index computed from a pc below the window is meaningless, but the first test ends the
  // condition before it is used.
  if (pc < HOSTFN_WINDOW || (pc - HOSTFN_WINDOW) % 16 != 0 || i >= n || slots[i].original == 0) {
    rt_fatal("rt_original at %#llx: not inside an observer with a guest definition", (unsigned long long)pc);
  }
  return guest_call(c, slots[i].original);
}
