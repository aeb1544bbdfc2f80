// Questions about the address space: state of a stretch, readability, populated pages.
// Everything here may run inside the fault handler: no allocation, raw system calls only.
#include <fcntl.h>
#include <unistd.h>

#include "platform/posix/vm/posix_vm_int.h"

namespace {

struct MapLine {
  u64 start, end;
  bool r, w, x;
};

int hexval(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The first mapping of /proc/self/maps that ends above a. 1 found, 0 none, -1 unreadable.
int maps_find(u64 a, MapLine *out) {
  int fd = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  char buf[4096];
  int field = 0, np = 0;
  u64 s = 0, e = 0;
  char perm[4] = {};
  int found = 0;
  for (;;) {
    ssize_t k = read(fd, buf, sizeof buf);
    if (k <= 0) {
      if (k < 0) found = -1;
      break;
    }
    for (ssize_t i = 0; i < k && !found; i++) {
      char c = buf[i];
      switch (field) {
        case 0:  // start
          if (c == '-') {
            field = 1;
          } else {
            s = s * 16 + (u64)hexval(c);
          }
          break;
        case 1:  // end
          if (c == ' ') {
            field = 2;
            np = 0;
          } else {
            e = e * 16 + (u64)hexval(c);
          }
          break;
        case 2:  // permissions
          perm[np++] = c;
          if (np == 4) {
            if (e > a) {
              *out = {s, e, perm[0] == 'r', perm[1] == 'w', perm[2] == 'x'};
              found = 1;
            }
            field = 3;
          }
          break;
        default:  // the rest of the line
          if (c == '\n') {
            field = 0;
            s = e = 0;
          }
          break;
      }
    }
    if (found) break;
  }
  close(fd);
  return found;
}

// End of the run of pages with the same state as page p of r, not beyond page q_max.
u64 run_end(const PvmRes *r, u64 p, u64 q_max) {
  u8 b = r->pg[p] & PG_STATE;
  const u64 mask = 0x0707070707070707ull;
  const u64 pattern = b * 0x0101010101010101ull;
  u64 q = p + 1;
  while (q < q_max && (q & 7)) {
    if ((r->pg[q] & PG_STATE) != b) return q;
    q++;
  }
  while (q + 8 <= q_max) {
    u64 w;
    __builtin_memcpy(&w, r->pg + q, 8);
    if ((w ^ pattern) & mask) break;
    q += 8;
  }
  while (q < q_max && (r->pg[q] & PG_STATE) == b) q++;
  return q;
}

// The state of the stretch at addr and its end (uncapped); *readable tells whether its pages
// may be read.
int query(u64 addr, u64 limit, u64 *end, bool *readable) {
  *readable = false;
  if (addr >= PVM_USER_TOP) {
    *end = limit;
    return PLAT_MEM_FREE;
  }
  if (PvmRes *r = pvm_find(addr)) {
    u64 p = (addr - r->base) / PVM_PAGE;
    u64 q_max = r->npages;
    if (limit < r->base + r->size) {
      u64 lp = limit > addr ? (limit - r->base + PVM_PAGE - 1) / PVM_PAGE : p + 1;
      if (lp < q_max) q_max = lp;
    }
    pvm_lock(&r->lock);
    u8 b = r->pg[p];
    u64 q = run_end(r, p, q_max);
    pvm_unlock(&r->lock);
    *end = r->base + q * PVM_PAGE;
    if (!(b & PG_COMMITTED)) return PLAT_MEM_RESERVED;
    *readable = (b & PG_PROT) != PLAT_PROT_NONE;
    return b & PG_PROT;
  }
  MapLine m;
  int k = maps_find(addr, &m);
  if (k < 0) {
    *end = limit;
    return PLAT_MEM_FREE;
  }
  if (k == 0 || m.start > addr) {
    *end = k == 0 ? PVM_USER_TOP : m.start;
    return PLAT_MEM_FREE;
  }
  *end = m.end;
  *readable = m.r;
  if (m.x) return PLAT_PROT_NONE;  // executable counts as "any other" access
  if (m.r && m.w) return PLAT_PROT_RW;
  if (m.r) return PLAT_PROT_READ;
  return PLAT_PROT_NONE;
}

}  // namespace

int pvm_proc_fd(const char *path, int flags, std::atomic<u64> *cache) {
  // The file belongs to the process that opened it, so a forked child opens its own.
  u64 pid = (u64)getpid();
  u64 c = cache->load(std::memory_order_acquire);
  if (c && (c >> 32) == pid) return (int)(u32)c;
  int fd = open(path, flags | O_CLOEXEC);
  if (fd < 0) return -1;
  u64 want = pid << 32 | (u32)fd;
  if (!cache->compare_exchange_strong(c, want, std::memory_order_acq_rel)) {
    close(fd);  // another thread opened it first
    return (c >> 32) == pid ? (int)(u32)c : -1;
  }
  return fd;
}

int plat_mem_state(u64 addr, u64 limit, u64 *end) {
  u64 e;
  bool readable;
  int st = query(addr, limit, &e, &readable);
  if (e > limit) e = limit;
  if (end) *end = e;
  return st;
}

int plat_mem_readable(u64 addr, u64 n) {
  u64 stop = n ? addr + n : addr + 1;
  if (stop < addr) return 0;
  u64 a = addr;
  do {
    u64 e;
    bool readable;
    query(a, stop, &e, &readable);
    if (!readable || e <= a) return 0;
    a = e;
  } while (a < stop);
  return 1;
}

i64 plat_mem_populated(u64 addr, u64 n, u64 *runs, u64 max) {
  if (n == 0 || max == 0) return 0;
  u64 a, e;
  if (!pvm_page_range(addr, n, &a, &e)) return -1;
  static std::atomic<u64> pagemap{0};
  int fd = pvm_proc_fd("/proc/self/pagemap", O_RDONLY, &pagemap);
  if (fd < 0) return -1;
  u64 count = 0, start = 0;
  bool in_run = false;
  u64 buf[512];
  for (u64 p = a; p < e;) {
    u64 want = (e - p) / PVM_PAGE;
    if (want > 512) want = 512;
    ssize_t got = pread(fd, buf, want * 8, (off_t)(p / PVM_PAGE * 8));
    if (got < 8) return -1;
    u64 k = (u64)got / 8;
    for (u64 i = 0; i < k; i++, p += PVM_PAGE) {
      bool pop = (buf[i] >> 62) != 0;  // present or swapped
      if (pop && !in_run) {
        start = p;
        in_run = true;
      } else if (!pop && in_run) {
        runs[2 * count] = start;
        runs[2 * count + 1] = p;
        in_run = false;
        if (++count == max) return (i64)count;
      }
    }
  }
  if (in_run) {
    runs[2 * count] = start;
    runs[2 * count + 1] = e;
    count++;
  }
  return (i64)count;
}
