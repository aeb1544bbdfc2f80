// TEMPORARY stand-ins (weak) until the cpu and platform branches are merged. Remove then.
#include <sys/mman.h>

#include <cstring>

#include "core/base/host.h"
#include "core/memory/memory.h"
#include "cpu/dispatch.h"
#include "cpu/hostfn.h"
#include "platform/plat_thread.h"
#include "platform/plat_vm.h"

// PROT_NONE claims addresses only; touching them faults until they are committed.
// MAP_FIXED_NOREPLACE refuses a range already in use, but a kernel that does not know the flag
// takes addr as a hint, so success means getting exactly addr.
__attribute__((weak)) int plat_mem_reserve(u64 addr, u64 n, int) {
  void *p = mmap(reinterpret_cast<void *>(addr), n, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE | MAP_NORESERVE, -1, 0);
  return p == reinterpret_cast<void *>(addr);
}
__attribute__((weak)) int plat_mem_commit(u64 addr, u64 n) {
  return mprotect(reinterpret_cast<void *>(addr), n, PROT_READ | PROT_WRITE) == 0;
}
// Any prot other than the read-write and read values takes all access away.
__attribute__((weak)) int plat_mem_protect(u64 addr, u64 n, int prot) {
  int p = prot == PLAT_PROT_RW ? PROT_READ | PROT_WRITE : prot == PLAT_PROT_READ ? PROT_READ : PROT_NONE;
  return mprotect(reinterpret_cast<void *>(addr), n, p) == 0;
}
// mmap reports failure as MAP_FAILED, which is not null, so it is translated for callers that test
// for null.
__attribute__((weak)) void *plat_mem_alloc(size_t n) {
  void *p = mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return p == MAP_FAILED ? nullptr : p;
}
__attribute__((weak)) int plat_mem_state(u64, u64 limit, u64 *end) {
  *end = limit;
  return PLAT_MEM_FREE;
}
// A failed exchange stores the value it saw in z. Without the reset to 0, the next try would swap
// 1 for 1 and enter a lock that is still held.
__attribute__((weak)) void plat_mutex_lock(PlatMutex *m) {
  u32 z = 0;
  while (!m->s.compare_exchange_weak(z, 1)) z = 0;
}
__attribute__((weak)) void plat_mutex_unlock(PlatMutex *m) { m->s.store(0); }

// Callers get a zeroed layout rather than a null pointer.
__attribute__((weak)) const RtGuestLayout *mem_layout(void) {
  static RtGuestLayout none{};
  return &none;
}
__attribute__((weak)) const RtHostEntry *hostfn_override(const char *) { return nullptr; }
__attribute__((weak)) const RtHostEntry *hostfn_observer(const char *) { return nullptr; }
__attribute__((weak)) u64 hostfn_register(const char *, GuestFn) { rt_fatal("hostfn_register is not built in this tree"); }
__attribute__((weak)) u64 hostfn_register_observer(const char *, GuestFn, u64) {
  rt_fatal("hostfn_register_observer is not built in this tree");
}
__attribute__((weak)) const char *hostfn_name(u64) { return nullptr; }
