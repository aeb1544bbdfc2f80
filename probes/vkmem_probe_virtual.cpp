// --probe-vkmem, a physical pool and a virtual pool of 64 KiB pages mapped onto it: resolution
// page by page and across consecutive pages, unmapped pages, a GPU write through the alias
// landing in the physical bytes, and an unmap that leaves its neighbour alone.
#include <cstdio>

#include "probes/vkmem_probe_gpu_int.h"
#include "probes/vkmem_probe_int.h"

namespace vkmem_probe {

namespace {

qgx_mapping_t map_rq(pool_t *phys, u64 phys_off, u64 virt_off, u64 size) {
  qgx_mapping_t m{};
  m.physical_pool = (u64)(uintptr_t)phys;
  m.physical_offset = (i64)phys_off;
  m.virtual_offset = (i64)virt_off;
  m.size = size;
  m.storage_class = 0;
  return m;
}

// v + off for n bytes must resolve into the physical pool's buffer at want.
int lands(const VkMemSpan &ps, u64 addr, u64 n, u64 want, const char *what) {
  VkMemSpan s;
  const int ok = vk_mem_resolve(addr, n, &s);
  if (!ok || s.buffer != ps.buffer || s.offset != want) {
    fail(what, (unsigned long long)s.offset);
    return 1;
  }
  return 0;
}

}  // namespace

int test_virtual(pool_t *phys, pool_t *virt) {
  const u64 p = phys->mem, v = virt->mem;
  if (!vk_pool_init(phys) || !vk_pool_init(virt)) {
    fail("vk_pool_init of physical / virtual pools");
    return 1;
  }
  const qgx_mapping_t rq[2] = {map_rq(phys, 128 * KiB, 0, 128 * KiB), map_rq(phys, 0, 320 * KiB, 64 * KiB)};
  if (!vk_pool_map_virtual(virt, 2, rq)) {
    fail("MapVirtual of 2 requests");
    return 1;
  }
  VkMemSpan ps, s;
  if (!vk_mem_resolve(p, 256 * KiB, &ps) || ps.offset != 0 || !ps.alloc) {
    fail("resolve of the physical pool");
    return 1;
  }
  if (lands(ps, v + 8, 4, 0x20008, "virtual page 0 -> %#llx") ||
      lands(ps, v + 0x10010, 16, 0x30010, "virtual page 1 -> %#llx"))
    return 1;
  if (!vk_mem_resolve(v + 32 * KiB, 96 * KiB, &s) || s.avail != 96 * KiB) {
    fail("contiguous pages 0-1 (avail %#llx)", (unsigned long long)s.avail);
    return 1;
  }
  if (vk_mem_resolve(v + 96 * KiB, 64 * KiB, &s)) {
    fail("a range into unmapped page 2 resolved");
    return 1;
  }
  if (vk_mem_resolve(v + 128 * KiB, 4, &s)) {
    fail("unmapped page 2 resolved");
    return 1;
  }
  VkMemSpan s5;
  if (!vk_mem_resolve(v + 320 * KiB, 64 * KiB, &s5) || s5.offset != 0 || s5.alloc_offset != 0) {
    fail("virtual page 5 -> %#llx", (unsigned long long)s5.offset);
    return 1;
  }

  fill_later(s5.buffer, s5.offset + 256, 256, 0xA5C3A5C3u);
  Staging st = staging_make(256);
  StagingScope scope{st};
  copy_wait(ps.buffer, ps.offset + 256, st.buf, 0, 256);
  staging_invalidate(st);
  bool filled = true;
  for (int i = 0; i < 64; i++) filled = filled && ((const u32 *)st.map)[i] == 0xA5C3A5C3u;
  if (!filled) {
    fail("a GPU fill through virtual page 5 is not in physical page 0");
    return 1;
  }

  const qgx_mapping_t unmap = map_rq(nullptr, 0, 0, 64 * KiB);
  if (!vk_pool_map_virtual(virt, 1, &unmap)) {
    fail("MapVirtual unmap");
    return 1;
  }
  if (vk_mem_resolve(v + 8, 4, &s)) {
    fail("unmapped page 0 still resolves");
    return 1;
  }
  if (!vk_mem_resolve(v + 64 * KiB, 4, &s) || s.offset != 0x30000) {
    fail("page 1 lost by unmapping page 0");
    return 1;
  }
  printf("probe-vkmem: virtual pool: 3 pages mapped, 1 unmapped, resolution and a GPU write through the alias "
         "correct\n");
  g_gpu_checks += 12;
  return 0;
}

}  // namespace vkmem_probe
