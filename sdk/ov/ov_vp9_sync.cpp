// Sync points of decoded frames: a handle {decoder id, frame number} is reached once the decoder
// has decoded that many frames (or is gone); a sync-point event is a system event that the
// decoder thread signals at that moment.
#include "core/base/host.h"
#include "cpu/hostfn.h"
#include "sdk/ov/ov_rows.h"
#include "sdk/ov/ov_vp9_state.h"

namespace {

using namespace vp9;

// Ends the run on null, so callers use the result unchecked.
void *must(void *p) {
  if (!p) rt_fatal("codec: out of memory");
  return p;
}

// With handle {3, 5} this answers 0 while decoder 3 has decoded 4 frames and 1 from the fifth on.
// A null handle or an unknown decoder id counts as reached, so nobody waits for frames that cannot
// come.
int reached(const u64 *h) {
  plat_mutex_lock(&vp9_lock);
  const Dec *d = h ? find((u32)h[0]) : nullptr;
  const int r = !d || d->decoded >= h[1];
  plat_mutex_unlock(&vp9_lock);
  return r;
}

void try_wait_sync(Cpu *c) { ret_x(c, (u64)reached(arg_p<const u64>(c, 0))); }

// The system event of a sync-point event record (its first 8 bytes).
u64 event_of(Cpu *c) {
  const u64 *rec = arg_p<const u64>(c, 0);
  return rec ? rec[0] : 0;
}

void drop_waits(u64 ev) REQUIRES(vp9_lock) {
  // pw points at the link to the current entry, so the head unlinks like any other. After an
  // unlink it stays put, because *pw is already the next entry.
  for (Wait **pw = &waits; *pw;) {
    Wait *w = *pw;
    if (w->ev == ev) {
      *pw = w->next;
      free(w);
    } else {
      pw = &w->next;
    }
  }
}

void create(Cpu *c) {
  events_ready();
  u64 *rec = arg_p<u64>(c, 0);
  if (!rec) rt_fatal("vz::syncpt::sdk::CreateSyncPointEvent: null event");
  rec[0] = take_event(c);
  ret_x(c, 0);
}

void destroy(Cpu *c) {
  events_ready();
  u64 *rec = arg_p<u64>(c, 0);
  const u64 ev = rec ? rec[0] : 0;
  if (!ev) return;
  // The waits go before the event does: once kept for reuse it may serve another record, and a
  // wait left behind would signal it there.
  plat_mutex_lock(&vp9_lock);
  drop_waits(ev);
  plat_mutex_unlock(&vp9_lock);
  events().clear(c, ev);
  give_event(ev);
  // Zero makes a second destroy of the same record return early.
  rec[0] = 0;
}

void holder(Cpu *c) {
  events_ready();
  const u64 h = arg_x(c, 0);
  const u64 *rec = arg_p<const u64>(c, 1);
  events().init_holder(c, h, rec ? rec[0] : 0);
}

void try_wait_event(Cpu *c) {
  events_ready();
  const u64 ev = event_of(c);
  ret_x(c, ev ? (u64)(events().try_wait(c, ev) & 1) : 0);
}

void cancel(Cpu *c) {
  events_ready();
  const u64 ev = event_of(c);
  if (!ev) return;
  plat_mutex_lock(&vp9_lock);
  drop_waits(ev);
  plat_mutex_unlock(&vp9_lock);
  // Cleared only once its waits are gone, so none of them can signal it again after the clear. The
  // record keeps the event for a later request.
  events().clear(c, ev);
}

void request(Cpu *c) {
  events_ready();
  const u64 ev = event_of(c);
  const u64 *h = arg_p<const u64>(c, 1);
  if (!ev || !h) rt_fatal("vz::syncpt::sdk::RequestSyncPointEvent: null event or sync point");
  plat_mutex_lock(&vp9_lock);
  // Cleared before the wait is linked: wake below signals at once when the frame is already
  // decoded, and a later clear would lose that signal.
  events().clear(c, ev);
  int n;
  if (throttled(T_REQUEST, &n))
    rt_log("codec: request %d: decoder %u frame %llu", n, (u32)h[0], (unsigned long long)h[1]);
  Wait *w = static_cast<Wait *>(must(malloc(sizeof(Wait))));
  *w = Wait{(u32)h[0], h[1], ev, waits};
  waits = w;
  wake();
  plat_mutex_unlock(&vp9_lock);
}

}  // namespace

HOST_OVERRIDE("_ZN2vz2gs17TryWaitNativeSyncERKNS0_10NativeSyncE", try_wait_sync);
HOST_OVERRIDE(ov_sym::syncpt_sdk_TryWaitSyncPoint, try_wait_sync);
HOST_OVERRIDE(ov_sym::syncpt_sdk_CreateSyncPointEvent, create);
HOST_OVERRIDE(ov_sym::syncpt_sdk_DestroySyncPointEvent, destroy);
HOST_OVERRIDE(ov_sym::syncpt_sdk_InitializeMultiWaitHolder, holder);
HOST_OVERRIDE(ov_sym::syncpt_sdk_TryWaitSyncPointEvent, try_wait_event);
HOST_OVERRIDE(ov_sym::syncpt_sdk_CancelSyncPointEvent, cancel);
HOST_OVERRIDE(ov_sym::syncpt_sdk_RequestSyncPointEvent, request);
