// Kernel events with a writable and a readable end, and the game's own system events bound once
// so that host code can signal them.
#include <cstdlib>

#include "core/base/host.h"
#include "core/boot/ldr.h"
#include "core/kernel/kern_int.h"
#include "cpu/hostfn.h"

namespace {

constexpr int SE_MAX = 512;
const char kCreateSystemEvent[] =
    "_ZN2vz2os17CreateSystemEventEPNS0_15SystemEventTypeENS0_14EventClearModeEb";
const char kWritableHandle[] = "_ZN2vz2os30GetWritableHandleOfSystemEventEPKNS0_15SystemEventTypeE";

// One bound system event. wh 0: a thread is creating it right now.
struct SysEvent {
  u64 ev;
  u32 wh;
};

PlatMutex g_se_lock;
SysEvent g_se[SE_MAX] GUARDED_BY(g_se_lock);
int g_nse GUARDED_BY(g_se_lock);
std::atomic<u64> a_create, a_writable;

// The row of ev, or -1; g_se_lock held (either way).
int se_row(u64 ev) REQUIRES_SHARED(g_se_lock) {
  for (int i = 0; i < g_nse; ++i) {
    if (g_se[i].ev == ev) return i;
  }
  return -1;
}

u32 se_handle(u64 ev) {
  plat_mutex_lock_shared(&g_se_lock);
  int i = se_row(ev);
  u32 wh = i < 0 ? 0 : g_se[i].wh;
  plat_mutex_unlock_shared(&g_se_lock);
  return wh;
}

void resolve_sdk(void) {
  if (a_create.load(std::memory_order_acquire) && a_writable.load(std::memory_order_acquire)) return;
  u64 c = ldr_symbol(kCreateSystemEvent);
  u64 w = ldr_symbol(kWritableHandle);
  if (!c || !w) rt_fatal("kern_bind_system_event: the SDK's system event functions are not loaded");
  a_create.store(c, std::memory_order_release);
  a_writable.store(w, std::memory_order_release);
}


}  // namespace

u32 kern_event_new(void) {
  Event *e = static_cast<Event *>(calloc(1, sizeof(Event)));
  if (!e) rt_fatal("kernel: event allocation");
  e->refs = 1;
  plat_mutex_lock(&G);
  u32 h = h_new(O_EVENT_W, e);
  plat_mutex_unlock(&G);
  return h;
}

u32 kern_event_readable(u32 hw) {
  plat_mutex_lock(&G);
  Event *e = event_get(hw, O_EVENT_W);
  if (!e) {
    plat_mutex_unlock(&G);
    rt_fatal("kern_event_readable: %#x is not a writable event handle", hw);
  }
  ++e->refs;
  u32 h = h_new(O_EVENT_R, e);
  plat_mutex_unlock(&G);
  return h;
}

void kern_event_signal(u32 hw) {
  plat_mutex_lock(&G);
  Event *e = event_get(hw, O_EVENT_W);
  if (!e) {
    plat_mutex_unlock(&G);
    rt_fatal("kern_event_signal: %#x is not a writable event handle", hw);
  }
  e->signaled = 1;
  wake_sync_waiters();
  plat_mutex_unlock(&G);
}

void kern_bind_system_event(Cpu *c, u64 ev, int autoclear) {
  if (se_handle(ev)) return;
  if (!c || !tcur()) rt_fatal("kern_bind_system_event(%#llx) on a host thread", (unsigned long long)ev);
  // Claim the object under the exclusive lock, so that two threads binding it at once do not
  // both create it; the game's CreateSystemEvent then runs with no kernel lock held.
  int row;
  for (;;) {
    plat_mutex_lock(&g_se_lock);
    row = se_row(ev);
    if (row < 0) {
      if (g_nse == SE_MAX) {
        plat_mutex_unlock(&g_se_lock);
        rt_fatal("kern_bind_system_event: table full");
      }
      row = g_nse++;
      g_se[row] = {ev, 0};
      plat_mutex_unlock(&g_se_lock);
      break;
    }
    u32 wh = g_se[row].wh;
    plat_mutex_unlock(&g_se_lock);
    if (wh) return;
    // Another thread is creating it: wait without holding a core, which it may need.
    int away = kern_core_away();
    plat_sleep_ns(100000);
    kern_core_back(&away);
  }
  resolve_sdk();
  u32 r = (u32)rt_call(c, a_create.load(std::memory_order_acquire), 3, ev, autoclear ? 1 : 0, 1);
  if (r != 0) {
    rt_fatal("kern_bind_system_event: CreateSystemEvent(%#llx) failed %#x", (unsigned long long)ev, r);
  }
  u32 wh = (u32)rt_call(c, a_writable.load(std::memory_order_acquire), 1, ev);
  plat_mutex_lock(&g_se_lock);
  g_se[row].wh = wh;
  plat_mutex_unlock(&g_se_lock);
}

void kern_signal_system_event(u64 ev) {
  u32 wh = se_handle(ev);
  if (!wh) {
    RtThread *t = tcur();
    kern_bind_system_event(t ? t->cur : nullptr, ev, 0);
    wh = se_handle(ev);
  }
  kern_event_signal(wh);
}
