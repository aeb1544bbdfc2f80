// Write watch by the kernel: a watched reservation is registered for asynchronous userfaultfd
// write protection. The kernel lifts a page's protection at its first write by itself (also
// for writes made by system calls) and PAGEMAP_SCAN lists the written pages and protects them
// again in one step. Needs Linux 6.7 or later; probed once.
#include <errno.h>
#include <fcntl.h>
#include <linux/userfaultfd.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <unistd.h>

#include "platform/posix/vm/posix_vm_int.h"

namespace {

// Kernel interfaces newer than the system's headers.
constexpr u64 kFeatWpUnpopulated = 1ull << 13;
constexpr u64 kFeatWpAsync = 1ull << 15;
struct PmScanArg {
  u64 size, flags, start, end, walk_end, vec, vec_len, max_pages;
  u64 category_inverted, category_mask, category_anyof_mask, return_mask;
};
struct PageRegion {
  u64 start, end, categories;
};
constexpr unsigned long kPagemapScan = _IOWR('f', 16, PmScanArg);
constexpr u64 kScanWpMatching = 1, kScanCheckWpAsync = 2;
constexpr u64 kIsWritten = 1 << 1, kIsPresent = 1 << 3, kIsSwapped = 1 << 4;

std::atomic<u64> g_uffd{0};     // pid << 32 | descriptor
std::atomic<u64> g_pagemap{0};

// A new userfaultfd with asynchronous write protection; -1 with errno set.
int new_uffd(void) {
  int fd = (int)syscall(SYS_userfaultfd, O_CLOEXEC | O_NONBLOCK);
  if (fd < 0 && errno == EPERM) {
    // Unprivileged processes may still be allowed through the device node.
    int dev = open("/dev/userfaultfd", O_RDWR | O_CLOEXEC);
    if (dev >= 0) {
      fd = ioctl(dev, USERFAULTFD_IOC_NEW, O_CLOEXEC | O_NONBLOCK);
      close(dev);
    }
    if (fd < 0) errno = EPERM;
  }
  if (fd < 0) return -1;
  struct uffdio_api api = {};
  api.api = UFFD_API;
  api.features = kFeatWpAsync | kFeatWpUnpopulated;
  if (ioctl(fd, UFFDIO_API, &api) != 0) {
    int err = errno;
    close(fd);
    errno = err == EINVAL ? ENOTSUP : err;
    return -1;
  }
  return fd;
}

// The process's userfaultfd. It belongs to the address space that made it, so a forked child
// makes its own (registrations are not inherited).
int uffd(void) {
  u64 pid = (u64)getpid();
  u64 c = g_uffd.load(std::memory_order_acquire);
  if (c && (c >> 32) == pid) return (int)(u32)c;
  int fd = new_uffd();
  if (fd < 0) return -1;
  if (!g_uffd.compare_exchange_strong(c, pid << 32 | (u32)fd, std::memory_order_acq_rel)) {
    close(fd);
    return (c >> 32) == pid ? (int)(u32)c : -1;
  }
  return fd;
}

int pagemap(void) { return pvm_proc_fd("/proc/self/pagemap", O_RDONLY, &g_pagemap); }

// Written pages of [start, end) that are present or swapped out. Pages never touched since
// they were protected are not present, and the kernel's quick path for the bare written
// category would count them as written, so that path is avoided on purpose.
long scan(int fd, u64 start, u64 end, PageRegion *vec, u64 n, u64 max, int reset, u64 *walk_end) {
  PmScanArg a = {};
  a.size = sizeof a;
  a.flags = reset ? kScanWpMatching | kScanCheckWpAsync : 0;
  a.start = start;
  a.end = end;
  a.vec = (u64)vec;
  a.vec_len = n;
  a.max_pages = max;
  a.category_mask = kIsWritten;
  a.category_anyof_mask = kIsPresent | kIsSwapped;
  a.return_mask = kIsWritten;
  long k = ioctl(fd, kPagemapScan, &a);
  *walk_end = a.walk_end;
  return k;
}

const char *probe(void) {
  static char why[200];
  struct utsname u = {};
  uname(&u);
  int fd = uffd();
  if (fd < 0) {
    if (errno == ENOTSUP) {
      snprintf(why, sizeof why,
               "kernel %s lacks asynchronous userfaultfd write protection (Linux 6.7 or later)",
               u.release);
    } else {
      snprintf(why, sizeof why, "userfaultfd is not available (%s)", strerror(errno));
    }
    return why;
  }
  int pm = pagemap();
  if (pm < 0) {
    snprintf(why, sizeof why, "/proc/self/pagemap cannot be opened (%s)", strerror(errno));
    return why;
  }
  // Watch two pages, write the second, and expect exactly that page back.
  const u64 n = 2 * PVM_PAGE;
  char *p = (char *)mmap(nullptr, n, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) {
    snprintf(why, sizeof why, "no memory for the write-protection test");
    return why;
  }
  const char *res = nullptr;
  PageRegion vec[4];
  u64 walk_end = 0;
  struct uffdio_register reg = {};
  reg.range = {(u64)p, n};
  reg.mode = UFFDIO_REGISTER_MODE_WP;
  if (ioctl(fd, UFFDIO_REGISTER, &reg) != 0) {
    snprintf(why, sizeof why, "userfaultfd write protection refused (%s)", strerror(errno));
    res = why;
  } else if (mprotect(p, n, PROT_READ | PROT_WRITE) != 0) {
    snprintf(why, sizeof why, "mprotect failed in the write-protection test (%s)", strerror(errno));
    res = why;
  } else {
    pvm_uffd_arm((u64)p, n);
    ((volatile char *)p)[PVM_PAGE] = 1;
    long k = scan(pm, (u64)p, (u64)p + n, vec, 4, 2, 0, &walk_end);
    if (k < 0) {
      snprintf(why, sizeof why, "kernel %s lacks PAGEMAP_SCAN (Linux 6.7 or later): %s", u.release,
               strerror(errno));
      res = why;
    } else if (k != 1 || vec[0].start != (u64)p + PVM_PAGE || vec[0].end != (u64)p + n) {
      snprintf(why, sizeof why, "kernel %s did not report a test write correctly", u.release);
      res = why;
    }
  }
  munmap(p, n);
  return res;
}

}  // namespace

const char *pvm_uffd_unavailable(void) {
  static const char *why = probe();
  return why;
}

int pvm_uffd_attach(u64 addr, u64 n) {
  int fd = uffd();
  if (fd < 0) return 0;
  struct uffdio_register reg = {};
  reg.range = {addr, n};
  reg.mode = UFFDIO_REGISTER_MODE_WP;
  return ioctl(fd, UFFDIO_REGISTER, &reg) == 0;
}

void pvm_uffd_arm(u64 addr, u64 n) {
  // Protects the pages even before they exist, so a first read maps them protected too. Should
  // this fail, untouched pages count as written once read: more pages, never fewer.
  int fd = uffd();
  if (fd < 0) return;
  struct uffdio_writeprotect wp = {};
  wp.range = {addr, n};
  wp.mode = UFFDIO_WRITEPROTECT_MODE_WP;
  ioctl(fd, UFFDIO_WRITEPROTECT, &wp);
}

i64 pvm_uffd_written(PvmRes *r, u64 p0, u64 p1, u64 *pages, u64 max, int reset) {
  int fd = pagemap();
  if (fd < 0) return -1;
  PageRegion vec[64];
  u64 count = 0;
  bool failed = false;
  pvm_lock(&r->lock);
  // Only committed pages can have been written; reserved ones are not asked about.
  for (u64 i = p0; i < p1 && count < max && !failed;) {
    while (i < p1 && !(r->pg[i] & PG_COMMITTED)) i++;
    u64 j = i;
    while (j < p1 && (r->pg[j] & PG_COMMITTED)) j++;
    u64 start = r->base + i * PVM_PAGE, end = r->base + j * PVM_PAGE;
    while (start < end && count < max) {
      u64 walk_end = 0;
      long k = scan(fd, start, end, vec, 64, max - count, reset, &walk_end);
      if (k < 0) {
        failed = true;
        break;
      }
      for (long v = 0; v < k; v++) {
        for (u64 a = vec[v].start; a < vec[v].end && count < max; a += PVM_PAGE) pages[count++] = a;
      }
      if (walk_end <= start) break;
      start = walk_end;
    }
    i = j;
  }
  pvm_unlock(&r->lock);
  return failed ? -1 : (i64)count;
}
