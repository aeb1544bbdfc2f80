/*
 * Supplies small guest and host functions that tests enter through rt_dispatch. init must come
 * first: it fills in the host function addresses and seals the two module tables. The chain counts
 * its hops in registers and leaves its stack frames in g_first and g_last, while the setjmp bodies
 * read their jumps from the shared sj and write back their run counts and the last pc.
 */
#include "tests/support/cpu_world.h"

#include <xmmintrin.h>

#include <mutex>

#include "cpu/hostfn_int.h"
#include "cpu/kern_link.h"
#include "cpu/sjlj.h"

namespace world {

u64 probe_addr, hop_addr, observer_addr, depth_addr;
SjScript sj;

namespace {

uintptr_t g_first, g_last;

void ret42(Cpu *c) { c->x[0] = 42; }
void add(Cpu *c) { c->x[0] += c->x[1]; }
void keep(Cpu *) {}
void mxcsr(Cpu *c) { c->x[0] = _mm_getcsr(); }
void jump_back(Cpu *c) {
  c->pc = c->x[30];
  [[clang::musttail]] return rt_dispatch(c);
}
void sub_fn(Cpu *c) { c->x[0] = 7; }

// One link of the chain: counts down x1 and branches indirectly to the next link; the last link
// branches through the host hop.
template <int K>
void chain(Cpu *c) {
  // The first frame is kept and the last overwritten on each link, so a run can show whether
  // indirect branches grow the stack.
  uintptr_t frame = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
  if (!g_first) g_first = frame;
  g_last = frame;
  ++c->x[3];
  // The count drops before the test, so a run needs at least one hop.
  if (--c->x[1] == 0) return;
  // Links 0 to 6 branch 16 bytes further, link 7 to the hop, which returns to link 0. With x1 = 9
  // the eight links run, then the hop brings x1 to 0 and x3 to 9.
  c->pc = K + 1 < kChainLen ? kChain + 16 * (K + 1) : hop_addr;
  [[clang::musttail]] return rt_dispatch(c);
}

void hop(Cpu *c) {
  ++c->x[3];
  if (--c->x[1] == 0) return;
  c->pc = kChain;
  [[clang::musttail]] return rt_dispatch(c);
}

void probe(Cpu *c) { c->x[0] += 1000; }

void depth(Cpu *c) { c->x[0] = (u64)rt_thread_head(c->thread)->host_depth; }

void observer(Cpu *c) {
  c->x[0] += 100;
  rt_original(c);
  c->x[0] *= 2;
}

// Setjmp owners. The bodies branch into the middle of an owner's range, as a guest longjmp does.
void inner_body(Cpu *c) {
  // Only the first run branches; a run entered again by a jump falls through and records its pc,
  // so the script ends.
  if (++sj.inner_runs == 1 && sj.inner_jump) {
    if (c->thread) rt_thread_head(c->thread)->host_depth = sj.inner_depth;
    c->pc = sj.inner_jump;
    rt_dispatch(c);
  }
  sj.inner_seen = c->pc;
}
void inner_fn(Cpu *c) { rt_sj_owner(c, inner_body, kInner, kInner + 0x100); }
void lone_fn(Cpu *c) { rt_sj_owner(c, inner_body, kLone, kLone + 0x100); }

void outer_body(Cpu *c) {
  ++sj.outer_runs;
  if (sj.outer_runs == 1 && sj.outer_callee) {
    c->pc = sj.outer_callee;
    rt_dispatch(c);
  } else if (sj.outer_runs == 2 && sj.outer_jump2) {
    c->pc = sj.outer_jump2;
    rt_dispatch(c);
  }
  sj.outer_seen = c->pc;
}
// This range encloses kInner's, so an address such as kInner + 0x10 belongs to both owners.
void outer_fn(Cpu *c) { rt_sj_owner(c, outer_body, kOuter, kOuter + 0x400); }

// Paired with main_fns by index: a new function needs its entry at the same position in both.
const u64 main_addrs[] = {kRet42,      kAdd,        kKeep,       kMxcsr,      kJumpBack,
                          kChain + 0,  kChain + 16, kChain + 32, kChain + 48, kChain + 64,
                          kChain + 80, kChain + 96, kChain + 112, kOuter,     kInner,
                          kLone};
const GuestFn main_fns[] = {ret42,    add,      keep,     mxcsr,    jump_back, chain<0>,
                            chain<1>, chain<2>, chain<3>, chain<4>, chain<5>,  chain<6>,
                            chain<7>, outer_fn, inner_fn, lone_fn};
static_assert(sizeof main_addrs / sizeof main_addrs[0] == sizeof main_fns / sizeof main_fns[0]);
const u64 sub_addrs[] = {kSubFn};
const GuestFn sub_fns[] = {sub_fn};

}  // namespace

void init() {
  static std::once_flag once;
  std::call_once(once, [] {
    probe_addr = hostfn_register("test probe", probe);
    hop_addr = hostfn_register("test chain hop", hop);
    observer_addr = hostfn_register_observer("test observer", observer, kAdd);
    depth_addr = hostfn_register("test depth", depth);
    // Listed out of order: the dispatcher sorts them.
    const RtModule mods[] = {
        {"tsub", kSub, kSubSize, sub_addrs, sub_fns, 1},
        {"tmain", kMain, kMainSize, main_addrs, main_fns, sizeof main_addrs / sizeof main_addrs[0]},
    };
    hostfn_seal_modules(mods, 2);
  });
}

ChainRun run_chain(Cpu *c, u64 hops) {
  // Zero marks the first frame as unset; otherwise a link would keep the one from an earlier run.
  g_first = g_last = 0;
  c->x[1] = hops;
  c->x[3] = 0;
  c->pc = kChain;
  rt_dispatch(c);
  return {c->x[3], g_first, g_last};
}

}  // namespace world
