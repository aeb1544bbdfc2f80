// The early-read watch. At submission the pages that the GPU work will write become
// inaccessible (page mark MARK_EARLY); the first touch gives the page back and is classified by
// the submission's fence against the newest completed one: late, early read, early write, or a
// touch by the runtime itself. In wait modes 1 and 2 an early read of bytes the GPU writes waits
// for the fence of the submission that writes them (mode 1) or of the previous one writing the
// page (mode 2), outside the page lock.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/base/cfg.h"
#include "core/base/host.h"
#include "core/memory/mem_early_int.h"

int mem_fence_early;
u64 mem_early_rel;
void (*mem_copy_test_hook)(u64 page);

namespace {

constexpr u64 kPages = MEM_GUEST_TOP / MEM_PAGE;
constexpr int kKinds = 6;
constexpr int kMaxWaitLogs = 60;
constexpr u32 kRing = 65536;
const char *const kKindName[kKinds] = {"counter", "copy", "texture to buffer", "clear", "storage buffer", "uniform update"};
enum : int { CNT_EARLY_READ = 0, CNT_EARLY_WRITE, CNT_LATE, CNT_RUNTIME };

// The two newest writers of a page and the 64-byte lines each writes.
struct WMask {
  u64 f[2];
  u64 m[2];
};

struct Early {
  std::atomic<int> on{-1};
  PlatMutex on_lock ACQUIRED_BEFORE(M.frz_lock);  // the decision; the tables are set under it
  int wait_mode;
  // Per page below 2^39: bits 0-3 the state before the watch, 4-7 the kind, 8-63 the fence.
  u64 *meta;
  u64 *gpu_wrote;  // one bit per 64-byte line that some GPU work writes; only added
  u64 *lastf;      // the newest and the previous fence of a submission writing the page
  u64 *prevf;
  WMask *wmask;  // entries under wm_lock
  PlatMutex wm_lock ACQUIRED_AFTER(M.frz_lock);
  std::atomic<MemFenceDone> done{nullptr};
  std::atomic<MemFenceWait> wait{nullptr};
  std::atomic<MemFenceQueued> queued{nullptr};
  std::atomic<int (*)(void)> is_guest{nullptr};
  std::atomic<u64> frame{0};
  std::atomic<i64> waits{0}, wait_ns{0}, range_skips{0};
  std::atomic<int> nwait_logged{0};
  std::atomic<int> dry{-1};  // 0 waits, 1 skips every wait, 2 skips in B blocks, 3 "diff"
  i64 cnt[kKinds][4] GUARDED_BY(M.frz_lock);
  // Early reads by guest code: where and by which host instruction, for the periodic report.
  struct {
    u64 addr, pc;
  } ring[kRing] GUARDED_BY(M.frz_lock);
  u32 nring GUARDED_BY(M.frz_lock);
  struct {
    u64 pc, n;
  } rt_pc[8] GUARDED_BY(M.frz_lock);  // the runtime's own touches by host instruction
  struct {
    u64 page, fence, done, frame, pc;
    int kind, write;
  } first[12] GUARDED_BY(M.frz_lock);
  int nfirst GUARDED_BY(M.frz_lock);
  // The page before and after a wait, when KZV_EARLY_READ_DRY is "diff".
  PlatMutex diff_lock;
  u8 before[MEM_PAGE] GUARDED_BY(diff_lock);
  u8 after[MEM_PAGE] GUARDED_BY(diff_lock);
};
Early E;

// The access being released on this thread, for the wait's log line.
struct WaitNote {
  u64 page, pc, done, last, frame, addr;
  int diff;
};
thread_local WaitNote wq;

u64 fence_done() {
  MemFenceDone f = E.done.load(std::memory_order_acquire);
  return f ? f() : 0;
}

bool knob_on(const char *name) {
  int k = rt_knob(name, "1");
  return k == 1 || (k == 2 && rt_ab() == 1);
}

bool in_guest(u64 a, u64 n) { return n > 0 && watched(a, n); }

// The front end writes these through atomic references while other threads read them.
int fence_early() { return __atomic_load_n(&mem_fence_early, __ATOMIC_RELAXED); }
u64 early_rel() { return __atomic_load_n(&mem_early_rel, __ATOMIC_RELAXED); }

int dry_mode() {
  int d = E.dry.load(std::memory_order_relaxed);
  if (d >= 0) return d;
  const char *v = cfg_get("KZV_EARLY_READ_DRY");
  d = v && strcmp(v, "diff") == 0 ? 3 : rt_knob("EARLY_READ_DRY", "0");
  E.dry.store(d, std::memory_order_relaxed);
  return d;
}

void give_back_locked(u64 page) REQUIRES(M.frz_lock) {
  u64 i = page / MEM_PAGE;
  int state = (int)(E.meta[i] & 15);
  if (!plat_mem_protect(page, MEM_PAGE, state == 1 ? PLAT_PROT_READ : PLAT_PROT_RW)) {
    rt_fatal("memory: early-read watch: page %#llx kept no access", (unsigned long long)page);
  }
  set_mark_locked(page, MARK_NONE);
  T.nearly.fetch_sub(1, std::memory_order_relaxed);
}

// The 64-byte lines of [a, a+n) that lie in page.
u64 lines_in_page(u64 page, u64 a, u64 n) {
  u64 s = a > page ? a : page, e = a + n < page + MEM_PAGE ? a + n : page + MEM_PAGE;
  if (s >= e) return 0;
  u64 l0 = (s - page) / 64, l1 = (e - page + 63) / 64;
  return l1 - l0 >= 64 ? ~0ull : ((1ull << (l1 - l0)) - 1) << l0;
}

// The periodic report of where early reads come from; empties what it reports.
void report_locked() REQUIRES(M.frz_lock) {
  u64 base = (u64)plat_exe_base();
  char text[512];
  if (E.nring) {
    u32 hit = 0, other = 0;
    std::vector<u64> pcs;
    pcs.reserve(E.nring);
    for (u32 k = 0; k < E.nring; ++k) {
      u64 a = E.ring[k].addr, wrote = __atomic_load_n(&E.gpu_wrote[a / MEM_PAGE], __ATOMIC_RELAXED);
      if (wrote & (1ull << ((a % MEM_PAGE) / 64))) {
        ++hit;
      } else if (wrote) {
        ++other;
      }
      pcs.push_back(E.ring[k].pc);
    }
    std::sort(pcs.begin(), pcs.end());
    std::vector<std::pair<u64, u64>> freq;  // (count, pc)
    for (size_t k = 0; k < pcs.size();) {
      size_t j = k;
      while (j < pcs.size() && pcs[j] == pcs[k]) ++j;
      freq.push_back({j - k, pcs[k]});
      k = j;
    }
    std::sort(freq.begin(), freq.end(), [](auto x, auto y) { return x.first > y.first || (x.first == y.first && x.second < y.second); });
    size_t len = 0;
    text[0] = 0;
    for (size_t k = 0; k < freq.size() && k < 8; ++k) {
      int w = snprintf(text + len, sizeof text - len, " exe+%#llx x%llu", (unsigned long long)(freq[k].second - base),
                       (unsigned long long)freq[k].first);
      if (w > 0 && (size_t)w < sizeof text - len) len += (size_t)w;
    }
    rt_log("mem: early reads of bytes the GPU writes: %u of %u (%u more of other bytes in pages it writes)%s%s", hit, E.nring, other,
           len ? ", by" : "", text);
    E.nring = 0;
  }
  size_t len = 0;
  text[0] = 0;
  for (auto &r : E.rt_pc) {
    if (r.n == 0) break;
    int w = snprintf(text + len, sizeof text - len, " exe+%#llx x%llu", (unsigned long long)(r.pc - base), (unsigned long long)r.n);
    if (w > 0 && (size_t)w < sizeof text - len) len += (size_t)w;
    r = {0, 0};
  }
  if (len) rt_log("mem: early-read watch: the runtime's touches by%s", text);
  for (int k = 0; k < E.nfirst; ++k) {
    const auto &f = E.first[k];
    rt_log("mem: early read: page %#llx (%s) at frame %llu, fence %llu, GPU at %llu, by exe+%#llx", (unsigned long long)f.page,
           kKindName[f.kind], (unsigned long long)f.frame, (unsigned long long)f.fence, (unsigned long long)f.done,
           (unsigned long long)(f.pc - base));
  }
  E.nfirst = 0;
}

template <class T_>
T_ *table(u64 count) {
  return static_cast<T_ *>(plat_mem_alloc(count * sizeof(T_)));
}

}  // namespace

int mem_early_on(void) {
  int on = E.on.load(std::memory_order_acquire);
  if (on >= 0) return on;
  plat_mutex_lock(&E.on_lock);
  on = E.on.load(std::memory_order_relaxed);
  if (on < 0) {
    const char *v = cfg_get("KZV_EARLY_READ");
    int value = v ? atoi(v) : 0;
    on = 0;
    if (value != 0 && mem_trap_init()) {
      E.wait_mode = value >= 1 && value <= 3 ? value - 1 : 0;
      E.meta = table<u64>(kPages);
      E.gpu_wrote = table<u64>(kPages);
      E.lastf = table<u64>(kPages);
      E.prevf = table<u64>(kPages);
      E.wmask = table<WMask>(kPages);
      on = E.meta && E.gpu_wrote && E.lastf && E.prevf && E.wmask ? 1 : 0;
      if (on) {
        rt_log("mem: early-read watch on (KZV_EARLY_READ=%d): what a submit's GPU work writes is watched until touched%s",
               E.wait_mode + 1,
               E.wait_mode == 1   ? "; an early read of bytes the GPU writes waits for that submit"
               : E.wait_mode == 2 ? "; an early read waits for the previous submit writing them"
                                  : "");
      } else {
        rt_log("mem: early-read watch off: its page tables cannot be allocated");
      }
    }
    E.on.store(on, std::memory_order_release);
  }
  plat_mutex_unlock(&E.on_lock);
  return on;
}

int mem_early_waits(void) { return mem_early_on() && E.wait_mode != 0; }

void mem_early_set_done(MemFenceDone done, MemFenceWait wait, MemFenceQueued queued) {
  E.done.store(done, std::memory_order_release);
  E.wait.store(wait, std::memory_order_release);
  E.queued.store(queued, std::memory_order_release);
}

void mem_early_set_guest_test(int (*is_guest)(void)) { E.is_guest.store(is_guest, std::memory_order_release); }

void mem_early_watch(u64 a, u64 n, u64 fence, int kind) {
  if (E.on.load(std::memory_order_acquire) != 1 || !in_guest(a, n) || kind < 0 || kind >= kKinds) return;
  u64 done = E.wait_mode == 2 && knob_on("EARLY_READ_SKIP") ? fence_done() : 0;
  plat_mutex_lock(&M.frz_lock);
  for (u64 page = a & ~(MEM_PAGE - 1); page < a + n; page += MEM_PAGE) {
    u64 i = page / MEM_PAGE;
    if (fence != E.lastf[i]) {
      // Read without the lock by mem_early_inflight.
      __atomic_store_n(&E.prevf[i], E.lastf[i], __ATOMIC_RELAXED);
      __atomic_store_n(&E.lastf[i], fence, __ATOMIC_RELAXED);
    }
    if (done != 0 && done >= E.prevf[i] && fence_early() == 0) continue;
    u8 m = mark_of(page);
    if (m == MARK_READ) continue;
    if (m == MARK_BASE) {
      mem_base_fill_locked(page);
      m = MARK_NONE;
    }
    if (E.wait_mode != 0 && __atomic_load_n(&E.gpu_wrote[i], __ATOMIC_RELAXED) == 0) continue;
    if (m == MARK_EARLY) {
      E.meta[i] = (fence << 8) | (E.meta[i] & 0xFF);
      continue;
    }
    u64 end;
    int st = plat_mem_state(page, page + MEM_PAGE, &end);
    if (st != PLAT_PROT_READ && st != PLAT_PROT_RW) continue;
    set_mark_locked(page, MARK_EARLY);
    E.meta[i] = (fence << 8) | ((u64)kind << 4) | (st == PLAT_PROT_READ ? 1u : 2u);
    if (plat_mem_protect(page, MEM_PAGE, PLAT_PROT_NONE)) {
      T.nearly.fetch_add(1, std::memory_order_relaxed);
    } else {
      set_mark_locked(page, MARK_NONE);
    }
  }
  plat_mutex_unlock(&M.frz_lock);
}

void mem_early_gpu_wrote(u64 a, u64 n, u64 fence) {
  if (n == 0 || a >= MEM_GUEST_TOP || E.on.load(std::memory_order_acquire) != 1) return;
  u64 e = a + n < a || a + n > MEM_GUEST_TOP ? MEM_GUEST_TOP : a + n;
  for (u64 page = a & ~(MEM_PAGE - 1); page < e; page += MEM_PAGE) {
    u64 i = page / MEM_PAGE, lines = lines_in_page(page, a, e - a);
    if ((__atomic_load_n(&E.gpu_wrote[i], __ATOMIC_RELAXED) & lines) != lines) {
      __atomic_fetch_or(&E.gpu_wrote[i], lines, __ATOMIC_RELAXED);
    }
    if (fence == 0) continue;
    plat_mutex_lock(&E.wm_lock);
    WMask &w = E.wmask[i];
    if (fence == w.f[0]) {
      w.m[0] |= lines;
    } else if (fence > w.f[0]) {
      w.f[1] = w.f[0];
      w.m[1] = w.m[0];
      w.f[0] = fence;
      w.m[0] = lines;
    }
    plat_mutex_unlock(&E.wm_lock);
  }
}

void mem_early_invalidate(u64 a, u64 n) {
  if (E.on.load(std::memory_order_acquire) != 1 || E.wait_mode != 2 || !in_guest(a, n)) return;
  if (!E.done.load(std::memory_order_acquire) || fence_early() != 0 || !knob_on("EARLY_READ_RANGE")) return;
  u64 done = fence_done();
  plat_mutex_lock(&M.frz_lock);
  for (u64 page = a & ~(MEM_PAGE - 1); page < a + n; page += MEM_PAGE) {
    u64 i = page / MEM_PAGE;
    if (mark_of(page) != MARK_EARLY || E.prevf[i] <= done) continue;
    u64 lines = lines_in_page(page, a, n), writes = 0;
    bool found = false;
    plat_mutex_lock(&E.wm_lock);
    for (int k = 0; k < 2 && !found; ++k) {
      if (E.wmask[i].f[k] == E.prevf[i]) {
        found = true;
        writes = E.wmask[i].m[k];
      }
    }
    plat_mutex_unlock(&E.wm_lock);
    if (!found || (writes & lines) != 0) continue;
    give_back_locked(page);
    E.range_skips.fetch_add(1, std::memory_order_relaxed);
  }
  plat_mutex_unlock(&M.frz_lock);
}

u64 mem_early_release_locked(u64 a, int access) {
  u64 page = a & ~(MEM_PAGE - 1), i = page / MEM_PAGE;
  give_back_locked(page);
  if (!access) return 0;
  u64 meta = E.meta[i];
  int kind = (int)((meta >> 4) & 15);
  if (kind >= kKinds) return 0;
  u64 w = meta >> 8, done = fence_done();
  int (*is_guest)(void) = E.is_guest.load(std::memory_order_acquire);
  bool runtime = is_guest && !is_guest();
  int which = runtime ? CNT_RUNTIME : w <= done ? CNT_LATE : plat_fault_write ? CNT_EARLY_WRITE : CNT_EARLY_READ;
  E.cnt[kind][which]++;
  // The host instruction: the faulting one, or the return address when the fault lies outside
  // the program's image (in a library routine such as memcpy).
  u64 base = (u64)plat_exe_base(), pc = plat_fault_pc;
  if ((pc > base ? pc - base : base - pc) >= (4ull << 30) && plat_fault_ret) pc = plat_fault_ret;
  if (which == CNT_EARLY_READ && E.nring < kRing) E.ring[E.nring++] = {a, pc};
  if (which == CNT_RUNTIME) {
    for (auto &r : E.rt_pc) {
      if (r.n == 0) r.pc = pc;
      if (r.pc == pc) {
        ++r.n;
        break;
      }
    }
  }
  if (which == CNT_EARLY_READ && E.nfirst < 12) {
    E.first[E.nfirst++] = {page, w, done, E.frame.load(std::memory_order_relaxed), pc, kind, plat_fault_write};
  }
  u64 line = 1ull << ((a - page) / 64);
  if (which != CNT_EARLY_READ || E.wait_mode == 0 || !(__atomic_load_n(&E.gpu_wrote[i], __ATOMIC_RELAXED) & line)) return 0;
  wq = {page, pc, done, E.lastf[i], E.frame.load(std::memory_order_relaxed), a, 0};
  u64 fence = 0;
  if (E.wait_mode == 1) {
    fence = w;
  } else {
    fence = E.prevf[i] > done ? E.prevf[i] : 0;
    if (fence_early() && E.lastf[i] > done && E.lastf[i] <= early_rel()) fence = E.lastf[i];
  }
  int dry = dry_mode();
  if (fence && (dry == 1 || (dry == 2 && rt_ab() == 1))) {
    mem_early_ev_note(EV_WAIT_SKIPPED, a, fence, done, pc);
    return 0;
  }
  wq.diff = dry == 3;
  return fence;
}

void early_release_range_locked(u64 a, u64 n) {
  if (n == 0 || T.nearly.load(std::memory_order_relaxed) == 0) return;
  u64 e = a + n < a || a + n > MEM_GUEST_TOP ? MEM_GUEST_TOP : a + n;
  for (u64 p = a & ~(MEM_PAGE - 1); p < e && T.nearly.load(std::memory_order_relaxed) > 0; p += MEM_PAGE) {
    if (mark_of(p) == MARK_EARLY) (void)mem_early_release_locked(p, 0);
  }
}

namespace {
i64 timed_wait(u64 fence) {
  MemFenceWait wait = E.wait.load(std::memory_order_acquire);
  u64 t0 = plat_now_ns();
  if (wait) wait(fence, 500000000ull);
  return (i64)(plat_now_ns() - t0);
}
}  // namespace

void mem_early_wait(u64 fence) {
  i64 dt;
  // Concurrent waits skip the comparison rather than wait for the buffers.
  if (wq.diff && plat_mutex_trylock(&E.diff_lock)) {
    mem_copy_out(E.before, wq.page, MEM_PAGE);
    dt = timed_wait(fence);
    mem_copy_out(E.after, wq.page, MEM_PAGE);
    int changed = 0;
    u32 lo = 0, hi = 0;
    for (u32 k = 0; k < MEM_PAGE; ++k) {
      if (E.before[k] == E.after[k]) continue;
      if (changed++ == 0) lo = k;
      hi = k;
    }
    u32 at = (u32)((wq.addr - wq.page) & ~15ull);
    const u8 *b = E.before + at, *f = E.after + at;
    rt_log("mem: early-read wait at frame %llu changed %d bytes of page %#llx (offsets %#x-%#x); at %#llx without the wait "
           "%02x%02x%02x%02x %02x%02x%02x%02x, with it %02x%02x%02x%02x %02x%02x%02x%02x",
           (unsigned long long)wq.frame, changed, (unsigned long long)wq.page, lo, hi, (unsigned long long)(wq.page + at), b[0], b[1],
           b[2], b[3], b[4], b[5], b[6], b[7], f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7]);
    plat_mutex_unlock(&E.diff_lock);
  } else {
    dt = timed_wait(fence);
  }
  E.waits.fetch_add(1, std::memory_order_relaxed);
  E.wait_ns.fetch_add(dt, std::memory_order_relaxed);
  if (dt > 1000000 && E.nwait_logged.fetch_add(1, std::memory_order_relaxed) < kMaxWaitLogs) {
    u64 base = (u64)plat_exe_base();
    rt_log("mem: early-read wait %.1f ms at frame %llu: page %#llx for fence %llu (GPU at %llu, its newest writer %llu), by exe+%#llx",
           (double)dt / 1e6, (unsigned long long)wq.frame, (unsigned long long)wq.page, (unsigned long long)fence,
           (unsigned long long)wq.done, (unsigned long long)wq.last, (unsigned long long)(wq.pc - base));
  }
}

void mem_copy_out(void *dst_v, u64 a, u64 n) {
  u8 *dst = static_cast<u8 *>(dst_v);
  if (E.on.load(std::memory_order_acquire) != 1 || !in_guest(a, n) || T.nearly.load(std::memory_order_relaxed) == 0) {
    memcpy(dst, reinterpret_cast<const void *>(a), n);
    return;
  }
  // Runs of watched and unwatched pages. A watched run is read past its protection, so the pages
  // stay watched and a guest read meanwhile still faults. An unwatched run, and a watched one
  // that cannot be read that way, is copied plainly without any lock held: a read-trapped page
  // in it is filled by the fault handler, and a watched page is given back as a touch.
  for (u64 p = a; p < a + n;) {
    bool watched_run = mark_of(p & ~(MEM_PAGE - 1)) == MARK_EARLY;
    u64 q = (p & ~(MEM_PAGE - 1)) + MEM_PAGE;
    while (q < a + n && (mark_of(q) == MARK_EARLY) == watched_run) q += MEM_PAGE;
    if (q > a + n) q = a + n;
    if (watched_run && mem_copy_test_hook) {
      for (u64 page = p & ~(MEM_PAGE - 1); page < q; page += MEM_PAGE) mem_copy_test_hook(page);
    }
    if (!watched_run || !plat_mem_peek(dst + (p - a), p, q - p)) {
      memcpy(dst + (p - a), reinterpret_cast<const void *>(p), q - p);
    }
    p = q;
  }
}

u64 mem_early_frame_now(void) { return E.frame.load(std::memory_order_relaxed); }

int mem_early_diag_on(void) {
  if (E.on.load(std::memory_order_acquire) != 1) return 0;
  const char *v = cfg_get("KZV_EARLY_READ_DRY");
  return v && *v && strcmp(v, "0") != 0;
}

int mem_early_inflight(u64 a, u64 n, u64 f) {
  MemFenceQueued queued = E.queued.load(std::memory_order_acquire);
  if (E.on.load(std::memory_order_acquire) != 1 || !queued || !in_guest(a, n)) return 0;
  u64 done = fence_done(), x = (done > f ? done : f) + 1;
  if (queued() < x) return 0;
  for (u64 page = a & ~(MEM_PAGE - 1); page < a + n; page += MEM_PAGE) {
    u64 i = page / MEM_PAGE;
    if (__atomic_load_n(&E.lastf[i], __ATOMIC_RELAXED) == x || __atomic_load_n(&E.prevf[i], __ATOMIC_RELAXED) == x) return 1;
  }
  return 0;
}

void mem_early_log(u64 frame) {
  E.frame.store(frame, std::memory_order_relaxed);
  mem_early_ev_log();
  if (frame % 600 != 0 || E.on.load(std::memory_order_acquire) != 1) return;
  char kinds[1024];
  size_t len = 0;
  kinds[0] = 0;
  plat_mutex_lock(&M.frz_lock);
  for (int k = 0; k < kKinds && len < 928; ++k) {
    const i64 *c = E.cnt[k];
    if (!(c[0] | c[1] | c[2] | c[3])) continue;
    int w = snprintf(kinds + len, sizeof kinds - len, "; %s %lld early reads %lld early writes %lld late %lld runtime", kKindName[k],
                     (long long)c[0], (long long)c[1], (long long)c[2], (long long)c[3]);
    if (w > 0) len += (size_t)w < sizeof kinds - len ? (size_t)w : sizeof kinds - len - 1;
  }
  memset(E.cnt, 0, sizeof E.cnt);
  report_locked();
  plat_mutex_unlock(&M.frz_lock);
  char events[160];
  mem_early_ev_counts(events, sizeof events);
  rt_log("mem: early reads at frame %llu (%lld pages watched now)%s; waits %lld, %.1f ms in all; released by an invalidate of other bytes %lld; %s",
         (unsigned long long)frame, (long long)T.nearly.load(std::memory_order_relaxed), len ? kinds : ": none",
         (long long)E.waits.exchange(0), (double)E.wait_ns.exchange(0) / 1e6, (long long)E.range_skips.exchange(0), events);
}

void mem_early_stats(i64 *pages, i64 *waits) {
  *pages = T.nearly.load(std::memory_order_relaxed);
  *waits = E.waits.load(std::memory_order_relaxed);
}
