// Address arbitration: waits on a guest word and signals that change it, kept off the kernel lock
// in 256 hashed address queues. G and a queue lock are never held together.
#include "core/base/cfg.h"
#include "core/kernel/kern_int.h"

namespace {

constexpr int AQ_COUNT = 256;

struct AqSlot {
  PlatMutex m;
  RtThread *head;
};

// The lock and list that serve one address.
struct AddrQueue {
  PlatMutex *m;
  RtThread **list;
};

AqSlot g_aq[AQ_COUNT];
std::atomic<u64> g_aseq;
std::atomic<int> g_aq_on{-1};

AddrQueue addr_queue(u64 addr) {
  int on = g_aq_on.load(std::memory_order_relaxed);
  if (on < 0) {
    on = rt_knob("ADDR_QUEUES", "1") == 1;
    g_aq_on.store(on, std::memory_order_relaxed);
  }
  if (!on) return {&G, &g_wait};
  AqSlot &q = g_aq[((addr >> 2) * 0x9E3779B97F4A7C15ull) >> 56];
  return {&q.m, &q.head};
}

u32 addr_block(RtThread *t, PlatMutex *m, RtThread **list, i64 ns) REQUIRES(m) {
  if (m == &G) {
    g_held();
    return block(t, W_ADDRESS, ns);
  }
  if (ns == 0) return KERN_ERR_TIMEOUT;
  t->waker = 0;
  store_i(&t->wkind, W_ADDRESS);
  t->woke = 0;
  t->wseq = g_aseq.fetch_add(1, std::memory_order_relaxed) + 1;
  t->next = *list;
  *list = t;
  // The core goes back under G, with the queue lock released: a waker may already have woken
  // this thread meanwhile, which wait_woken then sees at once.
  plat_mutex_unlock(m);
  plat_mutex_lock(&G);
  core_put(t);
  acct(t, S_ADDR);
  ++t->nblk;
  plat_mutex_unlock(&G);
  plat_mutex_lock(m);
  u32 r = wait_woken(t, ns, m, list);
  plat_mutex_unlock(m);
  plat_mutex_lock(&G);
  core_take(t);
  plat_mutex_unlock(&G);
  plat_mutex_lock(m);
  return r;
}

}  // namespace

u32 kern_arb_wait(RtThread *t, u64 addr, u32 type, u64 value, i64 ns) {
  if (addr % (type == 3 ? 8 : 4) != 0) return KERN_ERR_ADDRESS;
  if (type >= 4) return KERN_ERR_ENUM;
  AddrQueue q = addr_queue(addr);
  plat_mutex_lock(q.m);
  // The word and the value compare as unsigned 32-bit numbers: a word with its top bit set is
  // large, not negative.
  u32 v = word_load(addr), want = (u32)value;
  bool wait;
  switch (type) {
    case 0:
      wait = v < want;
      break;
    case 1:
      wait = false;
      while (v < want) {
        if (word_cas(addr, &v, v - 1)) {
          wait = true;
          break;
        }
      }
      break;
    case 2:
      wait = v == want;
      break;
    default:
      wait = __atomic_load_n(guest_u64(addr), __ATOMIC_SEQ_CST) == value;
      break;
  }
  u32 r = KERN_ERR_STATE;
  if (wait) {
    t->waddr = t->wobj = addr;
    r = addr_block(t, q.m, q.list, ns);
  }
  plat_mutex_unlock(q.m);
  return r;
}

u32 kern_arb_signal(u64 addr, u32 type, u32 value, i32 count) {
  if (type > 2) return KERN_ERR_ENUM;
  AddrQueue q = addr_queue(addr);
  plat_mutex_lock(q.m);
  int nw = 0;
  for (RtThread *w = *q.list; w; w = w->next) nw += load_i(&w->wkind) == W_ADDRESS && w->waddr == addr;
  if (type != 0) {
    u32 nv = value + 1;
    if (type == 2 && nw > 0) nv = (count <= 0 || nw <= count) ? value - 1 : value;
    u32 expect = value;
    if (!word_cas(addr, &expect, nv)) {
      plat_mutex_unlock(q.m);
      return KERN_ERR_STATE;
    }
  }
  for (int n = 0; count <= 0 || n < count; ++n) {
    RtThread *w = pick_in(*q.list, W_ADDRESS, addr);
    if (!w) break;
    wake_in(q.list, w, KERN_OK);
  }
  plat_mutex_unlock(q.m);
  return KERN_OK;
}
