// Fibers: our own context switch on mmap'd stacks with a guard region below them.
#include <pthread.h>
#include <sys/mman.h>

#include <cstdlib>

#include "platform/plat_fiber.h"
#include "platform/plat_log.h"
#include "platform/posix/fiber/posix_fiber_int.h"

#if KZV_ASAN
#include <sanitizer/common_interface_defs.h>
#endif
#if KZV_TSAN
#include <sanitizer/tsan_interface.h>
#endif


struct PlatFiber {
  u64 sp;                  // saved stack pointer while the fiber does not run
  int live;                // a thread's own fiber: set while the thread is converted
  PlatThreadFn fn;
  void *arg;
  u8 *map;                 // the whole mapping, guard included; NULL for a thread's own fiber
  size_t map_size;
  const void *stack_lo;    // the usable stack, for the sanitizers
  size_t stack_size;
  void *asan_fake;         // the address sanitizer's fake stack while switched out
  void *tsan;              // the thread sanitizer's fiber
};

namespace {

constexpr size_t PAGE = 4096;
constexpr size_t GUARD = 64 << 10;
constexpr size_t MIN_STACK = 64 << 10;
constexpr u64 MXCSR_DEFAULT = 0x1F80;  // all exceptions masked, round to nearest
constexpr u64 FCW_DEFAULT = 0x037F;    // the same for x87, 64-bit precision

thread_local PlatFiber self_fiber;
thread_local PlatFiber *cur_fiber;

// The calling thread's slots, looked up on every call: a fiber may come back on another thread,
// so an address computed before a switch must not be reused after it.
__attribute__((noinline)) PlatFiber *self_slot() {
  PlatFiber *p = &self_fiber;
  asm volatile("" : "+r"(p)::"memory");
  return p;
}

__attribute__((noinline)) PlatFiber **cur_slot() {
  PlatFiber **p = &cur_fiber;
  asm volatile("" : "+r"(p)::"memory");
  return p;
}

void fiber_start(PlatFiber *f) {
#if KZV_ASAN
  __sanitizer_finish_switch_fiber(nullptr, nullptr, nullptr);
#endif
  f->fn(f->arg);
  plat_fatal("plat: a fiber's function returned");
}

}  // namespace

PlatFiber *plat_fiber_self(void) {
  PlatFiber *s = self_slot();
  if (s->live) return s;
  pthread_attr_t attr;
  void *lo = nullptr;
  size_t size = 0;
  if (pthread_getattr_np(pthread_self(), &attr) == 0) {
    pthread_attr_getstack(&attr, &lo, &size);
    pthread_attr_destroy(&attr);
  }
  s->stack_lo = lo;
  s->stack_size = size;
#if KZV_TSAN
  s->tsan = __tsan_get_current_fiber();
#endif
  s->live = 1;
  PlatFiber **cur = cur_slot();
  if (!*cur) *cur = s;
  return s;
}

void plat_fiber_unself(void) {
  PlatFiber *s = self_slot();
  s->live = 0;
  PlatFiber **cur = cur_slot();
  if (*cur == s) *cur = nullptr;
}

PlatFiber *plat_fiber_new(u64 stack, PlatThreadFn fn, void *arg) {
  size_t size = stack ? (size_t)((stack + PAGE - 1) & ~(u64)(PAGE - 1)) : PLAT_THREAD_STACK_DEFAULT;
  if (size < MIN_STACK) size = MIN_STACK;
  void *map = mmap(nullptr, size + GUARD, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
  if (map == MAP_FAILED) return nullptr;
  PlatFiber *f = static_cast<PlatFiber *>(calloc(1, sizeof(PlatFiber)));
  if (!f || mprotect(map, GUARD, PROT_NONE) != 0) {
    free(f);
    munmap(map, size + GUARD);
    return nullptr;
  }
  f->fn = fn;
  f->arg = arg;
  f->map = static_cast<u8 *>(map);
  f->map_size = size + GUARD;
  f->stack_lo = f->map + GUARD;
  f->stack_size = size;
  // The frame plat_fiber_swap pops: control words, r15, r14, r13, r12, rbx, rbp, return
  // address; above it two words keep the entry's call 16-byte aligned.
  u64 top = ((u64)(uintptr_t)(f->map + f->map_size)) & ~15ull;
  u64 *sp = reinterpret_cast<u64 *>(top - 80);
  sp[0] = MXCSR_DEFAULT | FCW_DEFAULT << 32;
  sp[1] = 0;
  sp[2] = 0;
  sp[3] = (u64)(uintptr_t)&fiber_start;
  sp[4] = (u64)(uintptr_t)f;
  sp[5] = 0;
  sp[6] = 0;
  sp[7] = (u64)(uintptr_t)&plat_fiber_entry;
  sp[8] = 0;
  sp[9] = 0;
  f->sp = (u64)(uintptr_t)sp;
#if KZV_TSAN
  f->tsan = __tsan_create_fiber(0);
#endif
  return f;
}

void plat_fiber_switch(PlatFiber *f) {
  PlatFiber **cur = cur_slot();
  PlatFiber *from = *cur;
  if (!from) plat_fatal("plat: fiber switch on a thread that is not a fiber");
  if (from == f) return;
  *cur = f;
#if KZV_ASAN
  __sanitizer_start_switch_fiber(&from->asan_fake, f->stack_lo, f->stack_size);
#endif
#if KZV_TSAN
  __tsan_switch_to_fiber(f->tsan, 0);
#endif
  plat_fiber_swap(&from->sp, f->sp);
  // Back in from, perhaps on another thread.
#if KZV_ASAN
  __sanitizer_finish_switch_fiber(from->asan_fake, nullptr, nullptr);
#endif
}

void plat_fiber_free(PlatFiber *f) {
  if (!f || !f->map) return;
#if KZV_TSAN
  __tsan_destroy_fiber(f->tsan);
#endif
  munmap(f->map, f->map_size);
  free(f);
}
