// Lost-write diagnosis of indirect draws: argument ranges the GPU reads from a shadow, checked at
// the next sync against guest memory and counted per vertex shader; and the per-frame line.
#include <cstdlib>
#include <cstring>

#include "core/base/host.h"
#include "core/memory/mem_early.h"
#include "core/memory/mem_trap.h"
#include "gfx/vk/device/vk_hooks.h"
#include "gfx/vk/mem/pool/vk_pool_int.h"
#include "gfx/vk/mem/shadow/diag/diag_int.h"

namespace {

constexpr u64 kPage = 4096;

// Whether guest memory differs from the shadow's bytes s over the untrapped pages of [a, a+n).
bool differs(u64 a, u64 n, const u8 *s) {
  u8 page[kPage];
  for (u64 x = a; x < a + n;) {
    u64 e = (x & ~(kPage - 1)) + kPage;
    if (e > a + n) e = a + n;
    if (!mem_trapped(x)) {
      mem_copy_out(page, x, e - x);
      if (memcmp(page, s + (x - a), e - x) != 0) return true;
    }
    x = e;
  }
  return false;
}

}  // namespace

void vk_mem_lost_watch(PoolRec *pool, u64 addr, u64 size, u32 vs) {
  if (lost_level() <= 0 || !pool || !pool->smap || addr < pool->import_lo || addr + size > pool->import_hi) return;
  const u64 frame = vk_hooks.exec_presented();
  plat_mutex_lock(&lost_lock);
  if (lost.nwatch == lost.cwatch) {
    const int c = lost.cwatch ? lost.cwatch * 2 : 64;
    LostWatch *p = (LostWatch *)realloc(lost.watch, sizeof(LostWatch) * (size_t)c);
    if (!p) rt_fatal("vk: out of memory (KZV_SHADOW_LOST)");
    lost.watch = p;
    lost.cwatch = c;
  }
  lost.watch[lost.nwatch++] = LostWatch{addr, size, frame, pool->smap + (addr - pool->import_lo), vs, pool};
  plat_mutex_unlock(&lost_lock);
}

void lost_check(void) {
  plat_mutex_lock(&lost_lock);
  for (int i = 0; i < lost.nwatch; i++) {
    const LostWatch &w = lost.watch[i];
    const bool bad = differs(w.addr, w.size, w.shadow);
    int k = 0;
    while (k < lost.nvs && lost.vs_acc[k].vs != w.vs) k++;
    if (k == lost.nvs) {
      if (k == kLostVs) continue;  // a new shader beyond the table is not counted
      lost.vs_acc[lost.nvs++] = LostVs{w.vs, 0, 0};
    }
    lost.vs_acc[k].n++;
    lost.vs_acc[k].bad += bad;
  }
  lost.nwatch = 0;
  plat_mutex_unlock(&lost_lock);
}

void lost_forget(PoolRec *r) {
  // Watch entries point into the pool's shadow, which goes with it.
  plat_mutex_lock(&lost_lock);
  int k = 0;
  for (int i = 0; i < lost.nwatch; i++)
    if (lost.watch[i].pool != r) lost.watch[k++] = lost.watch[i];
  lost.nwatch = k;
  plat_mutex_unlock(&lost_lock);
  // Race notes name the pool by its record, which a new pool may reuse.
  plat_mutex_lock(&race_lock);
  k = 0;
  for (int i = 0; i < race.nnotes; i++)
    if (race.notes[i].r != r) race.notes[k++] = race.notes[i];
  race.nnotes = k;
  plat_mutex_unlock(&race_lock);
}

void vk_mem_lost_log(u64 frame) {
  if (lost_on.load() <= 0) return;
  char args[600], runs[400];
  int na = 0, nr = 0;
  args[0] = runs[0] = 0;
  plat_mutex_lock(&lost_lock);
  bool bad = false;
  for (int i = 0; i < lost.nvs; i++) {
    const LostVs &v = lost.vs_acc[i];
    if (!v.bad) continue;
    bad = true;
    if (na < 512) na += snprintf(args + na, sizeof(args) - (size_t)na, " %08x:%u/%u", v.vs, v.bad, v.n);
  }
  for (int i = 0; i < kLostTop; i++) {
    const LostRun &t = lost.top[i];
    if (!t.bytes) continue;
    nr += snprintf(runs + nr, sizeof(runs) - (size_t)nr, " %c%#llx+%#llx:%llu", t.kind, (unsigned long long)t.addr,
                   (unsigned long long)t.size, (unsigned long long)t.bytes);
  }
  if (lost.l_cur || lost.l_old || lost.l_clob || lost.l_conf || bad)
    rt_log("lost: f%llu skip cur %llu old %llu B in %llu runs, clobber %llu conflict %llu B, trapped %llu, no base "
           "%llu; args differ (vs:bad/draws)%s; runs%s",
           (unsigned long long)frame, (unsigned long long)lost.l_cur, (unsigned long long)lost.l_old,
           (unsigned long long)lost.l_runs, (unsigned long long)lost.l_clob, (unsigned long long)lost.l_conf,
           (unsigned long long)lost.l_trap, (unsigned long long)lost.l_nobase, args, runs);
  lost.l_cur = lost.l_old = lost.l_runs = lost.l_clob = lost.l_conf = lost.l_trap = lost.l_nobase = 0;
  memset(lost.top, 0, sizeof(lost.top));
  lost.nvs = 0;
  plat_mutex_unlock(&lost_lock);
}
