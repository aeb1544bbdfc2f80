// Helpers for the virtual-memory tests: free address ranges, fresh reservations, memory maps.
#pragma once

#include <stdio.h>
#include <sys/mman.h>

#include <initializer_list>
#include <string>

#include "platform/plat_vm.h"

constexpr u64 kPage = 4096;

// An address range the kernel has free right now, aligned to 2 MiB.
inline u64 vm_free_range(u64 size) {
  const u64 align = 2 << 20;
  void *p = mmap(nullptr, size + align, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) return 0;
  munmap(p, size + align);
  return ((u64)p + align - 1) & ~(align - 1);
}

// Reserves size bytes at some free place; 0 when that keeps failing.
inline u64 vm_reserve(u64 size, int watch) {
  for (int i = 0; i < 16; i++) {
    u64 a = vm_free_range(size);
    if (a && plat_mem_reserve(a, size, watch)) return a;
  }
  return 0;
}

// Reserves and commits size bytes.
inline u64 vm_committed(u64 size, int watch) {
  u64 a = vm_reserve(size, watch);
  if (a && !plat_mem_commit(a, size)) return 0;
  return a;
}

// Reserves pages pages and commits the first ones with the protections given, in order.
inline u64 vm_layout(u64 pages, std::initializer_list<int> prots) {
  u64 a = vm_reserve(pages * kPage, 0);
  if (!a || !plat_mem_commit(a, prots.size() * kPage)) return 0;
  u64 p = 0;
  for (int prot : prots) {
    if (prot != PLAT_PROT_RW && !plat_mem_protect(a + p * kPage, kPage, prot)) return 0;
    p++;
  }
  return a;
}

// The number of memory maps of this process that meet [a, e).
inline long vm_maps_lines(u64 a = 0, u64 e = ~0ull) {
  FILE *f = fopen("/proc/self/maps", "r");
  if (!f) return -1;
  long n = 0;
  unsigned long long s, t;
  char line[4096];
  while (fgets(line, sizeof line, f)) {
    if (sscanf(line, "%llx-%llx", &s, &t) == 2 && s < e && t > a) n++;
  }
  fclose(f);
  return n;
}

inline long vm_max_map_count() {
  FILE *f = fopen("/proc/sys/vm/max_map_count", "r");
  long v = 65530;
  if (f) {
    if (fscanf(f, "%ld", &v) != 1) v = 65530;
    fclose(f);
  }
  return v;
}

inline std::string vm_backend_name(int b) {
  return b == PLAT_WATCH_KERNEL ? "kernel" : b == PLAT_WATCH_TRAP ? "trap" : "none";
}
