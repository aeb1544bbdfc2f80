// Events: 32-bit words in pool memory that submits signal and the CPU reads, signals or waits
// on, and the table that maps each signalled word to the fence of the latest submit signalling it.
#include <atomic>

#include "core/base/cfg.h"
#include "core/base/host.h"
#include "cpu/cpu.h"
#include "cpu/hostfn.h"
#include "gfx/qgx/api/qgx_api_core_sync.h"
#include "gfx/qgx/api/qgx_hooks.h"
#include "gfx/qgx/api/qgx_pool.h"
#include "gfx/qgx/api/qgx_sync_int.h"
#include "gfx/qgx/host/gfx.h"
#include "gfx/qgx/procs/qgx_procs.h"
#include "platform/plat_thread.h"

namespace {

constexpr int kSlots = 1024;
constexpr int kWordsPerSubmit = 64;
constexpr u64 kReadLine = 3000;
constexpr u64 kReadWaitNs = 200000000;

// One event word and the fence of the latest submit that signals it; val 0 is a free slot.
// Entries are only ever overwritten, never removed.
struct EvFence {
  u64 val;
  u64 fence;
};
PlatMutex ev_lock;
EvFence ev_fence[kSlots] GUARDED_BY(ev_lock);

std::atomic<int> event_wait{-1};
std::atomic<u64> ev_reads, ev_pending, ev_waited;

int home(u64 word) { return (int)(((word >> 2) * 433) % kSlots); }

int decide_event_wait(void) { return rt_knob("EVENT_WAIT", "0"); }
void announce_event_wait(int mode) {
  if (mode) rt_log("qgx: EventGetValue waits for the submit that signals it (KZV_EVENT_WAIT, a measurement)");
}

// Only an initialised event names a word that was checked against its pool.
void need_event(const ev_t *ev, const char *what) {
  if (!ev || ev->magic != QGX_EVENT_MAGIC || !ev->val)
    rt_fatal("qgx: %s on %p, which is not an initialized event", what, (const void *)ev);
}

}  // namespace

void qgx_ev_fence_note(const u64 *words, int n, u64 fence) {
  if (n > kWordsPerSubmit) n = kWordsPerSubmit;
  plat_mutex_lock(&ev_lock);
  for (int i = 0; i < n; i++) {
    const u64 w = words[i];
    if (!w) continue;  // no word to map: 0 marks a free slot
    const int h = home(w);
    int at = h;  // with every slot taken by other words the home slot is overwritten
    for (int k = 0; k < kSlots; k++) {
      const int s = (h + k) % kSlots;
      if (ev_fence[s].val == w || ev_fence[s].val == 0) {
        at = s;
        break;
      }
    }
    // Submits record their words after they let go of the submit lock, so a later submit may
    // get here first: a word keeps the newest fence that signals it.
    if (ev_fence[at].val == w && ev_fence[at].fence > fence) continue;
    ev_fence[at] = {w, fence};
  }
  plat_mutex_unlock(&ev_lock);
}

u64 qgx_ev_fence_of(u64 word) {
  u64 fence = 0;
  plat_mutex_lock(&ev_lock);
  const int h = home(word);
  for (int k = 0; word && k < kSlots; k++) {
    const EvFence &e = ev_fence[(h + k) % kSlots];
    if (e.val == word) {
      fence = e.fence;
      break;
    }
    if (e.val == 0) break;
  }
  plat_mutex_unlock(&ev_lock);
  return fence;
}

int qgx_event_initialize(ev_t *ev, const ev_builder_t *b) {
  const pool_t *p = b->pool;
  if (!p || p->magic != QGX_POOL_MAGIC || !p->mem || qgx_gpu_only(p->mem)) {
    rt_log("qgx: EventInitialize without CPU-visible storage (pool %p)", (const void *)p);
    return 0;
  }
  // The word is written and read with 32-bit atomics by the CPU and by every replay, so it must
  // lie wholly inside the pool's storage, on a 4-byte boundary.
  const u64 off = (u64)b->off, word = p->mem + off;
  if (b->off < 0 || p->size < sizeof(u32) || off > p->size - sizeof(u32) || word % alignof(u32)) {
    rt_log("qgx: EventInitialize: word at offset %#llx is outside pool %p (%#llx bytes) or not 4-byte aligned",
           (unsigned long long)off, (const void *)p, (unsigned long long)p->size);
    return 0;
  }
  *ev = ev_t{};
  ev->magic = QGX_EVENT_MAGIC;
  ev->val = (u32 *)(uintptr_t)word;
  return 1;
}

u32 qgx_event_get_value(const ev_t *ev) {
  need_event(ev, "EventGetValue");
  const int mode = qgx_knob_mode(&event_wait, decide_event_wait, announce_event_wait);
  const u64 fence = qgx_ev_fence_of((u64)(uintptr_t)ev->val);
  const u64 n = ev_reads.fetch_add(1, std::memory_order_relaxed) + 1;
  if (fence) {
    const GfxBackend *b = gfx_backend();
    if (fence > b->fence_done()) {
      ev_pending.fetch_add(1, std::memory_order_relaxed);
      if (qgx_knob_on(mode)) {
        (void)qgx_wait_away(b->fence_wait, fence, kReadWaitNs);
        ev_waited.fetch_add(1, std::memory_order_relaxed);
      }
    }
  }
  if (n % kReadLine == 0) {
    const u64 pending = ev_pending.exchange(0), waited = ev_waited.exchange(0);
    rt_log("qgx: EventGetValue: 3000 reads, %llu of an event whose submit was not done, %llu waited (KZV_EVENT_WAIT)",
           (unsigned long long)pending, (unsigned long long)waited);
  }
  return std::atomic_ref<u32>(*ev->val).load(std::memory_order_acquire);
}

void qgx_event_signal(ev_t *ev, u32 mode, u32 value) {
  need_event(ev, "EventSignal");
  std::atomic_ref<u32> word(*ev->val);
  if (mode == 1)
    word.fetch_add(value);
  else
    word.store(value);
  qgx_event_cpu_signal(ev->val);
}

void qgx_event_state_reset(void) {
  plat_mutex_lock(&ev_lock);
  for (EvFence &e : ev_fence) e = {};
  plat_mutex_unlock(&ev_lock);
  event_wait.store(-1);
  ev_reads.store(0);
  ev_pending.store(0);
  ev_waited.store(0);
}

void qgx_event_read(QgxSyncCounters *out) {
  out->ev_reads = ev_reads.load();
  out->ev_pending = ev_pending.load();
  out->ev_waited = ev_waited.load();
}

// ---- Entry points ----

static ev_builder_t *builder_of(Cpu *c) { return arg_p<ev_builder_t>(c, 0); }
static ev_t *event_of(Cpu *c) { return arg_p<ev_t>(c, 0); }

static void qgx_impl_qgxEventBuilderSetDefaults(Cpu *c) { *builder_of(c) = ev_builder_t{}; }
QGX_ENTRY(qgxEventBuilderSetDefaults, qgx_impl_qgxEventBuilderSetDefaults);

static void qgx_impl_qgxEventBuilderSetStorage(Cpu *c) {
  ev_builder_t *b = builder_of(c);
  b->pool = arg_p<pool_t>(c, 1);
  b->off = (i64)arg_x(c, 2);
}
QGX_ENTRY(qgxEventBuilderSetStorage, qgx_impl_qgxEventBuilderSetStorage);

static void qgx_impl_qgxEventInitialize(Cpu *c) {
  ret_x(c, (u64)qgx_event_initialize(event_of(c), arg_p<const ev_builder_t>(c, 1)));
}
QGX_ENTRY(qgxEventInitialize, qgx_impl_qgxEventInitialize);

static void qgx_impl_qgxEventFinalize(Cpu *c) { event_of(c)->magic = 0; }
QGX_ENTRY(qgxEventFinalize, qgx_impl_qgxEventFinalize);

static void qgx_impl_qgxEventGetValue(Cpu *c) { ret_x(c, qgx_event_get_value(event_of(c))); }
QGX_ENTRY(qgxEventGetValue, qgx_impl_qgxEventGetValue);

static void qgx_impl_qgxEventSignal(Cpu *c) {
  qgx_event_signal(event_of(c), (u32)arg_x(c, 1), (u32)arg_x(c, 2));
}
QGX_ENTRY(qgxEventSignal, qgx_impl_qgxEventSignal);
