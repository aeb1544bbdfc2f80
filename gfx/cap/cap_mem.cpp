// The guest memory of a capture: one hash per 4 KiB page of the guest regions, and on each
// call the pages whose hash changed, written as memory or zero records. The first call writes
// every non-zero page (the snapshot); each later one the pages changed since (a delta). Only
// the pages the system lists as populated are read, so the large, mostly untouched heap and
// alias regions cost little; the hashing runs on 8 threads, the writing in address order.
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/base/host.h"
#include "core/boot/gamelib.h"
#include "core/memory/mem_trap.h"
#include "core/memory/memory.h"
#include "gfx/cap/cap.h"
#include "gfx/cap/cap_mem_int.h"
#include "platform/plat_thread.h"
#include "platform/plat_vm.h"

namespace {

constexpr u64 kPage = 4096, kChunk = 2ull << 20, kRunMax = 64ull << 20;
constexpr int kPages = 512, kThreads = 8;
constexpr u64 kListed = 65536;  // populated runs asked for at once

struct Region {
  u64 base, size;
  u64 **hash;  // one array of 512 page hashes per chunk, or null (all 0)
};

struct Work {
  Region *r;
  u64 ci;
  u64 pop[8], keep[8];
  u64 now[kPages];
};

struct Job {
  Work *w;
  size_t n;
  std::atomic<size_t> *next;
};

struct Scan {
  Region regions[8];
  int nregions = 0;
  bool set = false, snapped = false;
  u64 test[8][2];
  int ntest = 0;
  std::vector<Work> items;
  u64 runs[2 * kListed];
  u64 run_lo = 0, run_hi = 0;
  bool run_zero = false;
} S;

void add_region(u64 lo, u64 hi) {
  if (hi <= lo || S.nregions == 8) return;
  Region &r = S.regions[S.nregions++];
  r.base = lo & ~(kChunk - 1);
  r.size = ((hi + kChunk - 1) & ~(kChunk - 1)) - r.base;
  r.hash = static_cast<u64 **>(calloc(r.size / kChunk, sizeof(u64 *)));
  if (!r.hash) rt_fatal("cap: out of memory for the page hashes");
}

void set_up() {
  if (S.set) return;
  S.set = true;
  if (S.ntest) {
    for (int i = 0; i < S.ntest; i++) add_region(S.test[i][0], S.test[i][0] + S.test[i][1]);
    return;
  }
  u64 lo = ~0ull, hi = 0;
  if (rt_game_present()) {
    const RtGame *g = rt_game();
    for (int i = 0; i < g->nmodules; i++) {
      lo = std::min(lo, g->modules[i].base);
      hi = std::max(hi, g->modules[i].base + g->modules[i].size);
    }
  }
  add_region(lo, hi);
  const RtGuestLayout *L = mem_layout();
  for (const RtRange &r : {L->stack, L->heap, L->alias}) add_region(r.base, r.base + r.size);
}

void forget() {
  for (int i = 0; i < S.nregions; i++) {
    Region &r = S.regions[i];
    for (u64 c = 0; c < r.size / kChunk; c++) free(r.hash[c]);
    free(r.hash);
  }
  S.nregions = 0;
  S.set = S.snapped = false;
  S.items.clear();
  S.run_lo = S.run_hi = 0;
}

// The page's hash: 0 exactly when all its bytes are zero. Four lanes take the words of each
// 64-byte block, so that the multiplies of one block do not wait on each other.
u64 page_hash(const u64 *p) {
  u64 l[4] = {0x9E3779B97F4A7C15ull, 0xC2B2AE3D27D4EB4Full, 0x165667B19E3779F9ull, 0x27D4EB2F165667C5ull};
  u64 any = 0;
  for (int b = 0; b < kPages; b += 8) {
    for (int j = 0; j < 4; j++) {
      const u64 x = p[b + j], y = p[b + 4 + j];
      any |= x | y;
      l[j] = (l[j] ^ x) * 0xFF51AFD7ED558CCDull;
      l[j] ^= l[j] >> 29;
      l[j] = (l[j] ^ y) * 0xC4CEB9FE1A85EC53ull;
      l[j] ^= l[j] >> 32;
    }
  }
  if (!any) return 0;
  u64 h = l[0] ^ (l[1] << 17 | l[1] >> 47) ^ (l[2] << 31 | l[2] >> 33) ^ (l[3] << 47 | l[3] >> 17);
  h = (h ^ (h >> 33)) * 0xFF51AFD7ED558CCDull;
  h ^= h >> 33;
  return h ? h : 1;
}

Work &item_for(Region *r, u64 ci) {
  if (S.items.empty() || S.items.back().r != r || S.items.back().ci != ci) {
    S.items.emplace_back();
    Work &w = S.items.back();
    memset(&w, 0, offsetof(Work, now));
    w.r = r;
    w.ci = ci;
  }
  return S.items.back();
}

// Marks the pages of [a, e) in the sets `keep` (else `pop`) of their items.
void mark(Region *r, u64 a, u64 e, bool keep) {
  for (u64 p = a & ~(kPage - 1); p < e; p += kPage) {
    const u64 off = p - r->base;
    Work &w = item_for(r, off / kChunk);
    const u64 i = (off % kChunk) / kPage;
    (keep ? w.keep : w.pop)[i / 64] |= 1ull << (i % 64);
  }
}

void collect(Region *r) {
  const size_t first = S.items.size();
  const u64 end = r->base + r->size;
  for (u64 a = r->base; a < end;) {
    u64 e = end;
    const int st = plat_mem_state(a, end, &e);
    if (e <= a || e > end) e = end;
    if (st == PLAT_PROT_NONE) {
      // Pages whose bytes the memory manager still holds elsewhere (trapped): they count as
      // they were, except in the snapshot, where touching them fills them.
      if (mem_trapped(a)) mark(r, a, e, S.snapped);
    } else if (st == PLAT_PROT_READ || st == PLAT_PROT_RW) {
      for (u64 at = a; at < e;) {
        const i64 k = plat_mem_populated(at, e - at, S.runs, kListed);
        if (k < 0) rt_fatal("cap: populated pages cannot be listed on this platform");
        if (k == 0) break;
        for (i64 j = 0; j < k; j++) mark(r, S.runs[2 * j], S.runs[2 * j + 1], false);
        if ((u64)k < kListed) break;
        at = S.runs[2 * k - 1];
      }
    }
    a = e;
  }
  // Chunks that held data but list nothing now: their pages hash 0 and are written as zeros.
  const u64 chunks = r->size / kChunk;
  std::vector<bool> seen(chunks);
  for (size_t i = first; i < S.items.size(); i++) seen[S.items[i].ci] = true;
  bool added = false;
  for (u64 c = 0; c < chunks; c++)
    if (r->hash[c] && !seen[c]) {
      S.items.emplace_back();
      Work &w = S.items.back();
      memset(&w, 0, offsetof(Work, now));
      w.r = r;
      w.ci = c;
      added = true;
    }
  if (added)
    std::sort(S.items.begin() + (long)first, S.items.end(), [](const Work &x, const Work &y) { return x.ci < y.ci; });
}

void hash_items(void *arg) {
  Job *j = static_cast<Job *>(arg);
  for (;;) {
    const size_t n = j->next->fetch_add(1, std::memory_order_relaxed);
    if (n >= j->n) return;
    Work &w = j->w[n];
    const u64 *old = w.r->hash[w.ci];
    const u64 base = w.r->base + w.ci * kChunk;
    for (int i = 0; i < kPages; i++) {
      const u64 bit = 1ull << (i % 64);
      if (w.keep[i / 64] & bit)
        w.now[i] = old ? old[i] : 0;
      else if (w.pop[i / 64] & bit)
        w.now[i] = page_hash(reinterpret_cast<const u64 *>(base + (u64)i * kPage));
      else
        w.now[i] = 0;
    }
  }
}

void write_run(CapOut *o) {
  if (S.run_hi == S.run_lo) return;
  const u64 head[2] = {S.run_lo, S.run_hi - S.run_lo};
  if (S.run_zero)
    cap_out(o, CAP_ZERO, head, sizeof head, nullptr, 0);
  else
    cap_out(o, CAP_MEM, head, sizeof head, reinterpret_cast<const void *>(S.run_lo), head[1]);
  S.run_lo = S.run_hi = 0;
}

void add_page(CapOut *o, u64 p, bool zero) {
  if (S.run_hi != S.run_lo && (S.run_hi - S.run_lo >= kRunMax || p != S.run_hi || zero != S.run_zero)) write_run(o);
  if (S.run_hi == S.run_lo) {
    S.run_lo = p;
    S.run_zero = zero;
  }
  S.run_hi = p + kPage;
}

}  // namespace

void cap_mem_test_regions(const u64 (*ranges)[2], int n) {
  forget();
  S.ntest = std::min(n, 8);
  for (int i = 0; i < S.ntest; i++) {
    S.test[i][0] = ranges[i][0];
    S.test[i][1] = ranges[i][1];
  }
}

u64 cap_mem_delta(CapOut *o) {
  set_up();
  // Every call, the snapshot too: the layout must not change while pages are listed, hashed
  // and copied out.
  mem_hold_layout();
  S.items.clear();
  for (int i = 0; i < S.nregions; i++) collect(&S.regions[i]);
  std::atomic<size_t> next{0};
  Job job = {S.items.data(), S.items.size(), &next};
  PlatThread *t[kThreads] = {};
  for (int i = 0; i < kThreads && S.items.size() > 1; i++) t[i] = plat_thread_new(hash_items, &job, "cap hash");
  hash_items(&job);  // the calling thread takes items too (and all of them when no thread started)
  for (PlatThread *x : t)
    if (x) plat_thread_join(x);
  u64 changed = 0;
  for (Work &w : S.items) {
    u64 *&old = w.r->hash[w.ci];
    const u64 base = w.r->base + w.ci * kChunk;
    for (int i = 0; i < kPages; i++) {
      if (w.now[i] == (old ? old[i] : 0)) continue;
      if (!old) {
        old = static_cast<u64 *>(calloc(kPages, sizeof(u64)));
        if (!old) rt_fatal("cap: out of memory for the page hashes");
      }
      old[i] = w.now[i];
      changed++;
      add_page(o, base + (u64)i * kPage, w.now[i] == 0);
    }
  }
  write_run(o);
  mem_release_layout();
  S.snapped = true;
  return changed;
}

int cap_mem_snapshot(CapOut *o) {
  set_up();
  u64 run[2];
  const u64 probe = S.nregions > 2 ? S.regions[2].base : S.nregions ? S.regions[0].base : 0;
  if (plat_mem_populated(probe, kPage, run, 1) < 0) return 0;
  cap_mem_delta(o);
  return 1;
}

int cap_mem_inside(u64 addr, u64 len) {
  if (addr + len < addr) return 0;
  set_up();
  for (int i = 0; i < S.nregions; i++) {
    const Region &r = S.regions[i];
    if (addr >= r.base && addr + len <= r.base + r.size) return 1;
  }
  return 0;
}

void cap_mem_commit(u64 addr, u64 len) {
  const u64 lo = addr & ~(kPage - 1), hi = (addr + len + kPage - 1) & ~(kPage - 1);
  for (u64 a = lo; a < hi;) {
    u64 e = hi;
    const int st = plat_mem_state(a, hi, &e);
    if (e <= a || e > hi) e = hi;
    if (st == PLAT_MEM_FREE) rt_fatal("cap: guest page %#llx is not reserved here", (unsigned long long)a);
    if (st == PLAT_MEM_RESERVED) {
      if (!plat_mem_commit(a, e - a))
        rt_fatal("cap: cannot commit %#llx+%#llx", (unsigned long long)a, (unsigned long long)(e - a));
    } else if (st != PLAT_PROT_RW) {
      if (!plat_mem_protect(a, e - a, PLAT_PROT_RW))
        rt_fatal("cap: cannot make %#llx+%#llx writable", (unsigned long long)a, (unsigned long long)(e - a));
    }
    a = e;
  }
}

// A record's range outside the guest regions would write into the host's own memory.
static void check_inside(const char *what, u64 addr, u64 len) {
  if (!cap_mem_inside(addr, len))
    rt_fatal("cap: %s range %#llx+%#llx lies outside the guest regions", what, (unsigned long long)addr,
             (unsigned long long)len);
}

void cap_mem_restore(const void *data, u64 addr, u64 len) {
  check_inside("mem", addr, len);
  mem_untrap(addr, len);
  cap_mem_commit(addr, len);
  memcpy(reinterpret_cast<void *>(addr), data, (size_t)len);
}

void cap_mem_zero(u64 addr, u64 len) {
  check_inside("zero", addr, len);
  mem_untrap(addr, len);
  cap_mem_commit(addr, len);
  memset(reinterpret_cast<void *>(addr), 0, (size_t)len);
}
