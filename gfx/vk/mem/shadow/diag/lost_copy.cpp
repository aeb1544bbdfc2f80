// Lost-write diagnosis of copies: CPU bytes a sync skipped because a GPU write was pending, and
// CPU bytes a plain write-back overwrote with stale ones (against a copy taken at recording).
#include <cstdlib>
#include <cstring>

#include "core/base/cfg.h"
#include "core/base/host.h"
#include "core/memory/mem_early.h"
#include "core/memory/mem_trap.h"
#include "gfx/vk/mem/pool/vk_pool_int.h"
#include "gfx/vk/mem/shadow/diag/diag_int.h"

// CPU bytes are compared with a shadow or with a pending write-back, and the differences go into
// the totals and the top list under lost_lock, taken only after the comparing. lost_skip and
// lost_base look at lost_on alone, so they stay idle until lost_level has read the setting. For a
// write-back, lost_base copies the shadow first; lost_writeback later takes that copy, compares
// and frees it, and has to run before guest memory is overwritten.
PlatMutex lost_lock;
LostState lost;
std::atomic<int> lost_on;

namespace {

constexpr u64 kPage = 4096;
constexpr u64 kBaseMax = 64 * 1024;

std::atomic<int> lost_read;

// The end of the step from x: the next page boundary, at most hi.
u64 step_end(u64 x, u64 hi) {
  // From x = 0x1ffc with hi = 0x3000 the step ends at 0x2000. A step never crosses a page, so it
  // fits the page buffer and one trap test covers it.
  const u64 e = (x & ~(kPage - 1)) + kPage;
  return e < hi ? e : hi;
}

}  // namespace

int lost_level(void) {
  if (lost_read.load()) return lost_on.load();
  const char *v = cfg_get("KZV_SHADOW_LOST");
  const int level = v ? atoi(v) : 0;
  int unread = 0;
  if (!lost_read.compare_exchange_strong(unread, 1)) return lost_on.load();
  lost_on.store(level);
  if (level) rt_log("mem: lost CPU writes diagnosed, level %d (KZV_SHADOW_LOST)", level);
  return level;
}

void lost_test_reread(void) {
  lost_read.store(0);
  lost_on.store(0);
}

void lost_offer(const LostRun &f) {
  int at = 0;
  // Empty slots hold 0 bytes and so count as the smallest, which fills the list before a finding
  // is displaced.
  for (int i = 1; i < kLostTop; i++)
    if (lost.top[i].bytes < lost.top[at].bytes) at = i;
  if (f.bytes > lost.top[at].bytes) lost.top[at] = f;
}

void lost_skip(PoolRec *r, u64 lo, u64 hi, int old) {
  if (lost_on.load() <= 0 || lo >= hi) return;
  u8 page[kPage];
  u64 count = 0, trapped = 0;
  for (u64 x = lo; x < hi;) {
    const u64 e = step_end(x, hi);
    // The GPU still owes a trapped page its bytes, so comparing them would say nothing about CPU
    // writes; only their number is kept.
    if (mem_trapped(x)) {
      trapped += e - x;
    } else {
      mem_copy_out(page, x, e - x);
      const u8 *s = r->smap + (x - r->import_lo);
      for (u64 j = 0; j < e - x; j++) count += page[j] != s[j];
    }
    x = e;
  }
  plat_mutex_lock(&lost_lock);
  lost.l_trap += trapped;
  if (count) {
    lost.l_runs++;
    (old ? lost.l_old : lost.l_cur) += count;
    lost_offer(LostRun{lo, hi - lo, count, old ? 'o' : 'c'});
  }
  plat_mutex_unlock(&lost_lock);
}

u8 *lost_base(u64 addr, u64 size) {
  if (lost_on.load() < 2) return nullptr;
  u8 *copy = nullptr;
  if (size <= kBaseMax) {
    plat_mutex_lock_shared(&vk_pool_lock);
    const pidx_ent *e = pool_lookup(addr, addr + size);
    const PoolRec *r = e ? (const PoolRec *)e->buf : nullptr;
    if (r && r->smap && addr >= r->import_lo && addr + size <= r->import_hi && (copy = (u8 *)malloc(size ? size : 1)))
      memcpy(copy, r->smap + (addr - r->import_lo), size);
    plat_mutex_unlock_shared(&vk_pool_lock);
  }
  // A range that is too large or not wholly inside a shadowed pool, or a failed allocation, is
  // only counted, and lost_writeback returns at once on the null.
  if (!copy) {
    plat_mutex_lock(&lost_lock);
    lost.l_nobase += size;
    plat_mutex_unlock(&lost_lock);
  }
  return copy;
}

void lost_writeback(u64 addr, u64 size, const u8 *s, u8 *base) {
  if (!base) return;
  u8 page[kPage];
  u64 clob = 0, conf = 0, trapped = 0;
  for (u64 x = addr; x < addr + size;) {
    const u64 e = step_end(x, addr + size);
    if (mem_trapped(x)) {
      trapped += e - x;
    } else {
      mem_copy_out(page, x, e - x);
      const u8 *c = base + (x - addr), *d = s + (x - addr);
      // With a base byte of 5 and a guest byte of 7, a write-back of 5 is a clobber, 9 is a
      // conflict, and 7 counts as neither.
      for (u64 j = 0; j < e - x; j++) {
        if (page[j] == c[j]) continue;  // the CPU left the byte since the recording
        if (d[j] == c[j]) clob++;       // the GPU left it: the copy-back restores the stale byte
        else if (d[j] != page[j]) conf++;
      }
    }
    x = e;
  }
  free(base);
  plat_mutex_lock(&lost_lock);
  lost.l_trap += trapped;
  lost.l_clob += clob;
  lost.l_conf += conf;
  if (clob) lost_offer(LostRun{addr, size, clob, 'w'});
  plat_mutex_unlock(&lost_lock);
}
