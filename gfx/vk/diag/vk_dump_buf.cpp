// The frame dump's buffer watch (KZV_DUMP_BUF): one range of guest GPU memory copied after every
// pass and dispatch of the dumped and logged frames; bufs.txt says which bytes changed, with an
// optional table of 32-bit values laid out as records, and each changed copy is kept whole.
#include <vk_mem_alloc.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/base/cfg.h"
#include "core/base/host.h"
#include "gfx/vk/diag/vk_dump.h"
#include "gfx/vk/diag/vk_dump_img_int.h"
#include "gfx/vk/diag/vk_dump_int.h"
#include "gfx/vk/exec/vk_exec.h"
#include "gfx/vk/mem/mirror/vk_mirror.h"
#include "gfx/vk/mem/pool/vk_pool.h"
#include "gfx/vk/rec/vk_rec.h"
#include "gfx/vk/sync/vk_sync.h"

namespace {

using ull = unsigned long long;

struct BufJob {
  VkBuffer buf;
  void *alloc;  // VmaAllocation
  const u8 *map;
  u64 size;
  int pass;
};

u64 bd_addr GUARDED_BY(rec_lock);
u64 bd_size GUARDED_BY(rec_lock);
// What the completions read, set before the first snapshot and kept for the watch's life.
struct Table {
  u64 off, stride;
  u32 w, h;
  char dir[400];
};
Table table GUARDED_BY(img_lock);
FILE *bufs_f GUARDED_BY(img_lock);
u8 *bd_prev GUARDED_BY(img_lock);
u64 prev_size GUARDED_BY(img_lock);

// One number of the setting (decimal, 0x hexadecimal or 0 octal); *more when a ':' follows.
u64 field(const char *&p, bool *more) {
  char *end = nullptr;
  const u64 v = strtoull(p, &end, 0);
  *more = *end == ':';
  p = *more ? end + 1 : end;
  return v;
}

// The letter of a value in a column's legend, '?' once 52 values have one.
char letter_of(u32 v, u32 *vals, int *n, bool *more) {
  for (int i = 0; i < *n; i++)
    if (vals[i] == v) return i < 26 ? (char)('a' + i) : (char)('A' + i - 26);
  if (*n == 52) {
    *more = true;
    return '?';
  }
  vals[(*n)++] = v;
  const int i = *n - 1;
  return i < 26 ? (char)('a' + i) : (char)('A' + i - 26);
}

// The value table of one snapshot. Columns and rows past the snapshot's end would show only
// blanks: they stop there.
void write_table(FILE *f, const u8 *p, u64 size) REQUIRES(img_lock) {
  const Table &t = table;
  const u64 cols = t.stride / 4;
  for (u64 j = 0; j < cols && t.off + 4 * j < size; j++) {
    fprintf(f, "  dword %llu:\n", (ull)j);
    u32 vals[52];
    int n = 0;
    bool more = false;
    const u32 per_row = t.w < 256 ? t.w : 256;
    for (u64 k = 0; k < t.h; k++) {
      u64 first = 0;
      if (__builtin_mul_overflow(k, (u64)t.w, &first) || __builtin_mul_overflow(first, t.stride, &first) ||
          t.off + 4 * j + first >= size)
        break;
      char row[257];
      for (u32 m = 0; m < per_row; m++) {
        u64 at = 0;
        const bool over = __builtin_mul_overflow(k * t.w + m, t.stride, &at) || __builtin_add_overflow(at, t.off + 4 * j, &at);
        if (over || at + 4 > size) {
          row[m] = ' ';
          continue;
        }
        u32 v;
        memcpy(&v, p + at, 4);
        row[m] = letter_of(v, vals, &n, &more);
      }
      row[per_row] = 0;
      fprintf(f, "    %2llu %s\n", (ull)k, row);
    }
    for (int i = 0; i < n; i++)
      fprintf(f, "%s%c=%08x", i % 8 == 0 ? "    " : " ", i < 26 ? (char)('a' + i) : (char)('A' + i - 26), vals[i]);
    fprintf(f, "%s\n", more ? " (more: ?)" : "");
  }
}

void buf_done(void *arg) {
  BufJob *j = static_cast<BufJob *>(arg);
  vmaInvalidateAllocation(dvma(), (VmaAllocation)j->alloc, 0, VK_WHOLE_SIZE);
  dump_buf_arrived(j->map, j->size, j->pass);
  vmaDestroyBuffer(dvma(), j->buf, (VmaAllocation)j->alloc);
  free(j);
}

}  // namespace

void dump_buf_init(const char *dir) {
  const char *v = cfg_get("KZV_DUMP_BUF");
  if (!v || !*v) return;
  const char *p = v;
  bool more = true;
  u64 f[6] = {};
  for (int i = 0; i < 6 && more; i++) f[i] = field(p, &more);
  if (!f[1]) return;
  plat_mutex_lock(&img_lock);
  table = Table{f[2], f[3] / 4 * 4, (u32)f[4], (u32)f[5], {}};
  snprintf(table.dir, sizeof table.dir, "%s", dir);
  char path[450];
  snprintf(path, sizeof path, "%s/bufs.txt", dir);
  bufs_f = fopen(path, "w");
  const bool ok = bufs_f != nullptr;
  plat_mutex_unlock(&img_lock);
  // A file that cannot be written turns the whole watch off.
  if (!ok) return;
  bd_addr = f[0];
  bd_size = f[1];
}

void dump_buf_close(void) {
  plat_mutex_lock(&img_lock);
  if (bufs_f) fclose(bufs_f);
  bufs_f = nullptr;
  plat_mutex_unlock(&img_lock);
}

void buf_snap(VkExec *ex, int pass) {
  if (!bd_size) return;
  VkMemSpan sp{};
  if (!vk_mem_resolve(bd_addr, bd_size, &sp) || sp.avail < bd_size) return;
  if (vk_mirror_on) vk_mem_pick(&sp);
  BufJob *j = static_cast<BufJob *>(calloc(1, sizeof(BufJob)));
  if (!j) rt_fatal("vk_dump: out of memory");
  if (!dvma_readback(bd_size, &j->buf, &j->alloc, &j->map)) {
    free(j);
    return;
  }
  j->size = bd_size;
  j->pass = pass;
  rc_memory_barrier(ex->cb, VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT, VK_ACCESS_2_MEMORY_WRITE_BIT,
                    VK_PIPELINE_STAGE_2_COPY_BIT, VK_ACCESS_2_TRANSFER_READ_BIT);
  const VkBufferCopy r{sp.offset, 0, bd_size};
  rc_vkCmdCopyBuffer(ex->cb, sp.buffer, j->buf, 1, &r);
  rc_memory_barrier(ex->cb, VK_PIPELINE_STAGE_2_COPY_BIT, VK_ACCESS_2_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_2_HOST_BIT,
                    VK_ACCESS_2_HOST_READ_BIT);
  ex->recorded += 3;
  vk_completion_add(ex->fence, buf_done, j);
}

void dump_buf_arrived(const u8 *map, u64 size, int pass) {
  plat_mutex_lock(&img_lock);
  if (bufs_f) {
    u64 lo = 0, hi = size;
    if (bd_prev && prev_size == size) {
      while (lo < size && bd_prev[lo] == map[lo]) lo++;
      while (hi > lo && bd_prev[hi - 1] == map[hi - 1]) hi--;
    }
    const bool changed = lo < hi;
    if (changed) {
      char path[450];
      snprintf(path, sizeof path, "%s/buf_%04d.bin", table.dir, pass);
      if (FILE *o = fopen(path, "wb")) {
        fwrite(map, 1, size, o);
        fclose(o);
      }
      fprintf(bufs_f, "after pass %04d: bytes %#llx..%#llx changed\n", pass, (ull)lo, (ull)hi);
    }
    if (table.w && table.h) write_table(bufs_f, map, size);
    if (changed) {
      if (u8 *copy = static_cast<u8 *>(realloc(bd_prev, size))) {
        memcpy(copy, map, size);
        bd_prev = copy;
        prev_size = size;
      }
      fflush(bufs_f);
    }
  }
  plat_mutex_unlock(&img_lock);
}

void dump_buf_test_reset(void) {
  plat_mutex_lock(&img_lock);
  free(bd_prev);
  bd_prev = nullptr;
  prev_size = 0;
  table = Table{};
  plat_mutex_unlock(&img_lock);
  dump_buf_close();
  plat_mutex_lock(&rec_lock);
  bd_addr = bd_size = 0;
  plat_mutex_unlock(&rec_lock);
}
