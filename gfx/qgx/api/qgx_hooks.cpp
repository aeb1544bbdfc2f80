#include "gfx/qgx/api/qgx_hooks.h"

#include <atomic>

namespace {
std::atomic<u64> nsubmits;
std::atomic<int (*)(void)> replay_async_fn;
std::atomic<u64 (*)(void)> replayed_submits_fn;
std::atomic<void (*)(pool_t *, u64, u64)> pool_flushed_fn;
std::atomic<void (*)(const u64 *, int)> prepare_fn;
std::atomic<void (*)(const u64 *, u64 *, int)> prepare_async_fn;
std::atomic<void (*)(u32 *)> cpu_signal_fn;
// The submit count before the submit being handed over, all ones when none is.
std::atomic<u64> handover_floor{~0ull};
}  // namespace

u64 qgx_submit_count(void) { return nsubmits.load(std::memory_order_acquire); }
u64 qgx_submit_count_raise(void) { return nsubmits.fetch_add(1, std::memory_order_acq_rel) + 1; }

int gfx_replay_async(void) {
  int (*fn)(void) = replay_async_fn.load(std::memory_order_acquire);
  return fn ? fn() : 0;
}
void gfx_set_replay_async(int (*fn)(void)) { replay_async_fn.store(fn, std::memory_order_release); }

u64 gfx_replayed_submits(void) {
  u64 (*fn)(void) = replayed_submits_fn.load(std::memory_order_acquire);
  return fn ? fn() : qgx_submit_count();
}
void gfx_set_replayed_submits(u64 (*fn)(void)) { replayed_submits_fn.store(fn, std::memory_order_release); }

void qgx_submit_handover_begin(void) { handover_floor.store(qgx_submit_count(), std::memory_order_release); }
void qgx_submit_handover_end(void) { handover_floor.store(~0ull, std::memory_order_release); }
u64 qgx_replayed_cap(u64 replayed) {
  const u64 floor = handover_floor.load(std::memory_order_acquire);
  return replayed < floor ? replayed : floor;
}

void qgx_pool_flushed(pool_t *pool, u64 offset, u64 size) {
  void (*fn)(pool_t *, u64, u64) = pool_flushed_fn.load(std::memory_order_acquire);
  if (fn) fn(pool, offset, size);
}
void qgx_set_pool_flushed(void (*fn)(pool_t *, u64, u64)) { pool_flushed_fn.store(fn, std::memory_order_release); }

void qgx_submit_prepare(const u64 *handles, int n) {
  void (*fn)(const u64 *, int) = prepare_fn.load(std::memory_order_acquire);
  if (fn) fn(handles, n);
}
void qgx_set_submit_prepare(void (*fn)(const u64 *, int)) { prepare_fn.store(fn, std::memory_order_release); }

void qgx_submit_prepare_async(const u64 *handles, u64 *out, int n) {
  void (*fn)(const u64 *, u64 *, int) = prepare_async_fn.load(std::memory_order_acquire);
  if (fn) {
    fn(handles, out, n);
    return;
  }
  for (int i = 0; i < n; i++) out[i] = handles[i];
}
void qgx_set_submit_prepare_async(void (*fn)(const u64 *, u64 *, int)) {
  prepare_async_fn.store(fn, std::memory_order_release);
}

void qgx_event_cpu_signal(u32 *val) {
  void (*fn)(u32 *) = cpu_signal_fn.load(std::memory_order_acquire);
  if (fn) fn(val);
}
void qgx_set_event_cpu_signal(void (*fn)(u32 *)) { cpu_signal_fn.store(fn, std::memory_order_release); }
