// Copies that never fault: reads through the kernel, writes past protection; aligned blocks.
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/uio.h>
#include <unistd.h>

#include "platform/plat_sample.h"
#include "platform/posix/sys/posix_io_int.h"
#include "platform/posix/vm/posix_vm_int.h"

namespace {

// 1 when all n bytes were read; -1 when the kernel forbids reading our own memory this way.
int read_self(void *dst, u64 addr, u64 n) {
  u64 done = 0;
  while (done < n) {
    struct iovec local = {(char *)dst + done, n - done};
    struct iovec remote = {(void *)(addr + done), n - done};
    ssize_t k = process_vm_readv(getpid(), &local, 1, &remote, 1, 0);
    if (k < 0 && errno == EINTR) continue;
    if (k < 0 && (errno == ENOSYS || errno == EPERM)) return -1;
    if (k <= 0) return 0;
    done += (u64)k;
  }
  return 1;
}

}  // namespace

int plat_mem_read(u64 addr, void *out, u64 n) {
  if (n == 0) return 1;
  if (addr + n < addr) return 0;
  int k = read_self(out, addr, n);
  if (k >= 0) return k;
  // Without process_vm_readv (a strict seccomp profile), ask our own page map first.
  if (!plat_mem_readable(addr, n)) return 0;
  __builtin_memcpy(out, (const void *)addr, n);
  return 1;
}

u64 plat_mem_read_upto(u64 addr, void *out, u64 n) {
  if (n == 0 || addr + n < addr) return 0;
  // The kernel copies page by page and reports how far it got when it meets an unreadable one.
  u64 done = 0;
  while (done < n) {
    struct iovec local = {(char *)out + done, n - done};
    struct iovec remote = {(void *)(addr + done), n - done};
    ssize_t k = process_vm_readv(getpid(), &local, 1, &remote, 1, 0);
    if (k < 0 && errno == EINTR) continue;
    if (k < 0 && (errno == ENOSYS || errno == EPERM)) break;
    if (k <= 0) return done;
    done += (u64)k;
  }
  if (done == n) return n;
  // Without process_vm_readv, our own page map tells how far the memory can be read.
  u64 a = addr + done, stop = addr + n;
  while (a < stop) {
    u64 end;
    int st = plat_mem_state(a, stop, &end);
    if (st < PLAT_PROT_READ || end <= a || !plat_mem_readable(a, end - a)) break;
    __builtin_memcpy((char *)out + (a - addr), (const void *)a, end - a);
    a = end;
  }
  return a - addr;
}

namespace {

std::atomic<int> g_poke_refused{0};
// /proc/self/mem reads and writes pages whatever their protection.
std::atomic<u64> g_self_mem{0};
int self_mem(void) { return pvm_proc_fd("/proc/self/mem", O_RDWR, &g_self_mem); }

// Whether every page of [a, e) is committed where it lies in reservation r (r may be NULL: no
// reservation). Caller holds r->lock.
bool committed(PvmRes *r, u64 a, u64 e) {
  if (!r) return true;
  for (u64 i = (a - r->base) / PVM_PAGE, end = (e - r->base) / PVM_PAGE; i < end; i++) {
    if (!(r->pg[i] & PG_COMMITTED)) return false;
  }
  return true;
}

}  // namespace

int plat_mem_peek(void *dst, u64 addr, u64 n) {
  if (n == 0) return 1;
  u64 a, e;
  if (!pvm_page_range(addr, n, &a, &e)) return 0;
  int fd = self_mem();
  // Without the file (a strict sandbox), only what is readable anyway can be read.
  if (fd < 0) return plat_mem_read(addr, dst, n);
  PvmRes *r = pvm_find_range(a, e - a);
  if (!r && pvm_overlaps(a, e)) return 0;  // runs out of a reservation
  // A reserved page reads as zeros through the file: it holds nothing, so it is refused. Under
  // the reservation's lock no page can be decommitted between the check and the read.
  if (r) pvm_lock(&r->lock);
  bool ok = committed(r, a, e) && posix_read_full(fd, dst, n, (i64)addr, nullptr) == n;
  if (r) pvm_unlock(&r->lock);
  return ok;
}

void pvm_poke_refuse(int on) { g_poke_refused.store(on, std::memory_order_relaxed); }

int plat_mem_poke(u64 addr, const void *src, u64 n) {
  if (g_poke_refused.load(std::memory_order_relaxed)) return 0;
  if (n == 0) return 1;
  u64 a, e;
  if (!pvm_page_range(addr, n, &a, &e)) return 0;
  int fd = self_mem();
  if (fd < 0) return 0;
  PvmRes *r = pvm_find_range(a, e - a);
  if (!r && pvm_overlaps(a, e)) return 0;  // runs out of a reservation
  u64 p0 = r ? (a - r->base) / PVM_PAGE : 0;
  // Under the reservation's lock no page can be decommitted between the check and the write.
  if (r) pvm_lock(&r->lock);
  bool ok = committed(r, a, e);
  u64 done = ok ? posix_write_full(fd, src, n, (i64)addr, nullptr) : 0;
  ok = ok && done == n;
  // The kernel back end sees the write itself; the trap back end is told.
  if (done && r && r->watch == PLAT_WATCH_TRAP) {
    u64 q1 = (addr + done - r->base + PVM_PAGE - 1) / PVM_PAGE;
    pvm_trap_mark(r, p0, q1, PG_COMMITTED, PG_COMMITTED);
  }
  if (r) pvm_unlock(&r->lock);
  return ok;
}

void *plat_aligned_alloc(size_t size, size_t align) {
  if (align == 0 || (align & (align - 1))) return nullptr;
  if (align < sizeof(void *)) align = sizeof(void *);
  void *p = nullptr;
  if (posix_memalign(&p, align, size ? size : 1) != 0) return nullptr;
  return p;
}

void plat_aligned_free(void *p) { free(p); }
