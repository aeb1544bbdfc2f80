/*
 * Loads the argument registers and issues supervisor calls, and builds on them a guest lock that
 * enters the kernel only when the lock word is contended.
 */
#include "core/kernel/kern_guest.h"

#include "core/kernel/kern_int.h"
#include "cpu/exports.h"

u64 kern_guest_svc(Cpu *c, u32 imm, u64 x0, u64 x1, u64 x2, u64 x3, u64 x4, u64 x5) {
  c->x[0] = x0;
  c->x[1] = x1;
  c->x[2] = x2;
  c->x[3] = x3;
  c->x[4] = x4;
  c->x[5] = x5;
  rt_svc(c, imm, 0);
  return c->x[0];
}

void kern_guest_lock(Cpu *c, u32 *word, u32 tag) {
  for (;;) {
    u32 v = 0;
    if (__atomic_compare_exchange_n(word, &v, tag, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED)) return;
    // A failed exchange means the word changed, perhaps to free, so start over.
    if (!(v & KERN_LOCK_WAITERS) &&
        !__atomic_compare_exchange_n(word, &v, v | KERN_LOCK_WAITERS, false, __ATOMIC_RELAXED, __ATOMIC_RELAXED)) {
      continue;
    }
    kern_guest_svc(c, 0x1A, v & ~KERN_LOCK_WAITERS, (u64)(uintptr_t)word, tag);
    // The waiter bit may still be set after a handover, so only the tag is compared.
    if ((__atomic_load_n(word, __ATOMIC_ACQUIRE) & ~KERN_LOCK_WAITERS) == tag) return;
  }
}

void kern_guest_unlock(Cpu *c, u32 *word, u32 tag) {
  u32 v = tag;
  if (!__atomic_compare_exchange_n(word, &v, 0, false, __ATOMIC_RELEASE, __ATOMIC_RELAXED)) {
    kern_guest_svc(c, 0x1B, (u64)(uintptr_t)word);
  }
}
