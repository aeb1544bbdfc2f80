// --probe-vkmem, the imported CPU-visible pool: resolution of guest ranges to its buffer, a GPU
// copy into guest memory, page-exact write watch of CPU writes, the GPU reading what the CPU
// wrote, page generations; then positioned file reads into write-watched pages.
#include <cstdio>
#include <cstring>

#include "core/memory/memory.h"
#include "gfx/vk/mem/shadow/vk_shadow.h"
#include "gfx/vk/mem/wgen/vk_wgen.h"
#include "platform/plat_clock.h"
#include "platform/plat_file.h"
#include "platform/plat_fs.h"
#include "platform/plat_proc.h"
#include "platform/plat_sys.h"
#include "probes/vkmem_probe_gpu_int.h"
#include "probes/vkmem_probe_int.h"

namespace vkmem_probe {

namespace {

// Guest addresses are used directly as host pointers.
u8 *at(u64 a) { return (u8 *)(uintptr_t)a; }

int resolves(pool_t *pool) {
  const u64 a = pool->mem, size = pool->size;
  VkMemSpan s;
  // The span counts from the pool's start: 4 KiB in, the offset is 4096 and 252 KiB of the 256 KiB
  // remain available.
  if (!vk_mem_resolve(a + 4 * KiB, 128 * KiB, &s) || !s.buffer || s.offset != 4096 || s.avail != size - 4096) {
    fail("resolve inside the imported pool (offset %#llx, avail %#llx)", (unsigned long long)s.offset,
         (unsigned long long)s.avail);
    return 1;
  }
  // Starts 16 bytes before the end and runs 16 past it. Such a range must be refused outright, not
  // shortened.
  if (vk_mem_resolve(a + size - 16, 32, &s)) {
    fail("a range past the pool end resolved");
    return 1;
  }
  g_gpu_checks += 2;
  return 0;
}

// The GPU writes 128 KiB of the pool; the CPU then sees the bytes and the GPU sees the CPU's.
int copies(pool_t *pool) {
  const u64 a = pool->mem, size = pool->size;
  // One entry for each 4 KiB page of the 256 KiB pool, so a query over the whole pool always fits.
  u64 pages[64];
  Staging st = staging_make(128 * KiB);
  StagingScope scope{st};
  rnd_fill(st.map, 128 * KiB);
  staging_flush(st);
  VkMemSpan s;
  if (!vk_mem_resolve(a + 4 * KiB, 128 * KiB, &s)) {
    fail("resolve inside the imported pool (offset %#llx, avail %#llx)", (unsigned long long)s.offset,
         (unsigned long long)s.avail);
    return 1;
  }
  (void)mem_written_pages(a, size, pages, 64);
  // The range is announced as pending before the copy and reported as written after the wait; only
  // then does the CPU compare it.
  vk_mem_gpu_pending(a + 4 * KiB, 128 * KiB);
  copy_wait(st.buf, 0, s.buffer, s.offset, 128 * KiB);
  vk_gpu_written(a + 4 * KiB, 128 * KiB);
  if (memcmp(at(a + 4 * KiB), st.map, 128 * KiB) != 0) {
    fail("GPU copy into the imported heap range differs from the source");
    return 1;
  }
  // The count is only printed and kept for the summary, since GPU writes need not show up in the
  // write watch. A negative result counts as 0.
  const i64 seen = mem_written_pages(a, size, pages, 64);
  g_gpu_seen = seen > 0 ? (u64)seen : 0;
  printf("probe-vkmem: GPU copy of 128 KiB into the imported heap: equal; write watch reported %llu of 32 pages\n",
         (unsigned long long)g_gpu_seen);

  // 192 KiB lies beyond the GPU's range, which ended at 132 KiB. Exactly four pages are expected
  // below, so the query above must have used up the earlier reports.
  const u64 w = a + 192 * KiB;
  rnd_fill(at(w), 16 * KiB);
  const i64 n = mem_written_peek(a, size, pages, 64);
  if (n != 4 || pages[0] != w || pages[3] != w + 12 * KiB) {
    fail("CPU writes to 4 pages: %lld reported", (long long)n);
    return 1;
  }
  if (!vk_mem_resolve(w, 16 * KiB, &s)) {
    fail("GPU read of CPU-written heap differs");
    return 1;
  }
  // Synced after the CPU writes and before the copy, because the copy reads s.buffer and has to
  // find the new bytes there.
  vk_mem_shadow_sync(0);
  copy_wait(s.buffer, s.offset, st.buf, 0, 16 * KiB);
  staging_invalidate(st);
  if (memcmp(st.map, at(w), 16 * KiB) != 0) {
    fail("GPU read of CPU-written heap differs");
    return 1;
  }
  return 0;
}

// Each query passes an earlier generation and receives a new one for the next step. The result is
// 1 for changed, 0 for unchanged and -1 for a range that is not tracked.
int generations(pool_t *pool) {
  const u64 a = pool->mem, size = pool->size;
  u64 g0 = 0, g1 = 0, g2 = 0, g3 = 0;
  // Only sets the starting generation g0; whether earlier writes are reported does not matter.
  vk_mem_changed(a, size, 0, &g0);
  *(volatile u8 *)at(a + 32 * KiB) = rnd8();
  if (vk_mem_changed(a + 32 * KiB, 4 * KiB, g0, &g1) != 1) {
    fail("a CPU write after a generation is not seen");
    return 1;
  }
  // Covers the whole pool, including the page just written: that write came before g1, so it must
  // not be reported again.
  if (vk_mem_changed(a, size, g1, &g2) != 0) {
    fail("no write since the last generation is reported as written");
    return 1;
  }
  // No byte is stored here. Reporting 4 bytes must be enough to mark the page that holds them as
  // changed.
  vk_guest_written(a + 36 * KiB, 4);
  if (vk_mem_changed(a + 36 * KiB, 4 * KiB, g2, &g3) != 1) {
    fail("an explicit guest_written range is not seen");
    return 1;
  }
  if (vk_mem_changed(0x7010000000ull, 4 * KiB, 0, &g3) != -1) {
    fail("the kernel region is reported as tracked");
    return 1;
  }
  return 0;
}

// The contents of the temp file, two pages long, kept so that both reads can be compared with it.
alignas(4096) u8 data[8192];

// One positioned read of the whole file into two watched pages at dst.
int read_into(const char *path, u64 dst, int unbuffered) {
  const char *what = unbuffered ? "unbuffered" : "buffered";
  PlatFile *f = unbuffered ? plat_file_open_unbuffered(path) : plat_file_open(path);
  if (!f) {
    fail("temp file open");
    return 1;
  }
  u64 pages[64];
  (void)mem_written_pages(dst, 8 * KiB, pages, 64);
  // The kernel's write into guest memory cannot take a write-watch trap: the range is readied
  // first, as every file read into guest memory does.
  mem_thaw(dst, 8192);
  const u64 t0 = plat_now_ns();
  const int got = plat_file_pread(f, at(dst), 8192, 0);
  const u64 us = (plat_now_ns() - t0) / 1000;
  // Closed before the result is judged, so a failed read does not leave the file open.
  plat_file_close(f);
  if (got != 8192 || memcmp(at(dst), data, 8192) != 0) {
    fail("ReadFile (%s) result", what);
    return 1;
  }
  // As with the GPU copy, the number of pages seen is reported and not judged. Index 0 of
  // g_rf_seen is the buffered read, 1 the unbuffered one.
  const i64 seen = mem_written_pages(dst, 8 * KiB, pages, 64);
  g_rf_seen[unbuffered] = seen > 0 ? (u64)seen : 0;
  printf("probe-vkmem: ReadFile %s of 8 KiB into a watched page: %llu us, write watch saw %llu of 2 pages\n", what,
         (unsigned long long)us, (unsigned long long)g_rf_seen[unbuffered]);
  return 0;
}

}  // namespace

// Leaves the pool initialised on success, for the later cases that use it; accounting in the GPU
// part finishes it.
int test_import(pool_t *pool) {
  if (!vk_pool_init(pool)) {
    fail("vk_pool_init of a CPU-visible pool at %#llx", (unsigned long long)pool->mem);
    return 1;
  }
  if (resolves(pool) || copies(pool) || generations(pool)) return 1;
  printf("probe-vkmem: write watch: CPU writes reported page-exact; generations see CPU and explicit writes\n");
  g_gpu_checks += 7;
  return 0;
}

int test_readfile(pool_t *pool) {
  const u64 a = pool->mem;
  char dir[1024], path[1200];
  if (!plat_temp_dir(dir, sizeof dir)) {
    fail("temp directory");
    return 1;
  }
  // The process id in the name keeps probes running at the same time from sharing a file.
  snprintf(path, sizeof path, "%s/tvk-%u.tmp", dir, plat_process_id());
  rnd_fill(data, sizeof data);
  if (!plat_file_write(path, data, sizeof data)) {
    fail("temp file write");
    return 1;
  }
  // Each read gets its own two pages, at 224 and 232 KiB, so the second cannot pass on bytes the
  // first one left.
  if (read_into(path, a + 224 * KiB, 0) || read_into(path, a + 232 * KiB, 1)) return 1;
  plat_file_delete(path);
  g_gpu_checks += 2;
  return 0;
}

}  // namespace vkmem_probe
