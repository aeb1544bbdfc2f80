#include "tests/gfx/fake/fake_backend.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "core/base/host.h"
#include "gfx/qgx/api/qgx_api.h"
#include "gfx/qgx/api/qgx_hooks.h"
#include "gfx/qgx/host/gfx.h"
#include "gfx/qgx/host/gfx_int.h"
#include "tests/gfx/fake/backend_swap.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kTestPatience = std::chrono::seconds(10);

struct State {
  std::mutex m;
  std::condition_variable cv;
  u64 fence = 0, issued = 0, queued = 0, done = 0;
  int auto_done = 0;
  int gate_closed[3] = {};
  std::vector<u64> parked[3];
  // The submit count at each fence, for the replayed-submit count; base before the first.
  std::vector<std::pair<u64, u64>> stamps;
  u64 base = 0;
  std::vector<u64> blocked;
  FakeSeen seen;
} S;

GfxBackend table;
int in_use;

// Parks the calling thread at the gate while it is closed.
void pass_gate(std::unique_lock<std::mutex> &lk, FakeGate g, u64 f) {
  if (!S.gate_closed[g]) return;
  S.parked[g].push_back(f);
  S.cv.notify_all();
  S.cv.wait(lk, [&] { return !S.gate_closed[g]; });
  S.parked[g].erase(std::find(S.parked[g].begin(), S.parked[g].end(), f));
}

// Waits until *mark reaches f or the timeout passes; a fence no submit has produced fails at once.
int wait_mark(u64 *mark, u64 f, u64 timeout_ns, FakeGate gate) {
  std::unique_lock<std::mutex> lk(S.m);
  pass_gate(lk, gate, f);
  if (f > S.fence) return 0;
  const auto deadline = Clock::now() + std::chrono::nanoseconds(std::min<u64>(timeout_ns, 1ull << 62));
  while (*mark < f) {
    S.blocked.push_back(f);
    S.cv.notify_all();
    const bool timed_out = S.cv.wait_until(lk, deadline) == std::cv_status::timeout;
    S.blocked.erase(std::find(S.blocked.begin(), S.blocked.end(), f));
    if (timed_out) break;
  }
  return *mark >= f;
}

u64 fake_submit(const u64 *handles, int count) {
  std::unique_lock<std::mutex> lk(S.m);
  S.seen.calls++;
  S.seen.submits.emplace_back(handles, handles + count);
  const u64 f = ++S.fence;
  S.stamps.emplace_back(f, qgx_submit_count());
  if (S.auto_done) S.issued = S.queued = S.done = f;
  pass_gate(lk, FAKE_IN_SUBMIT, f);
  return f;
}

u64 fake_submit_held(void **slot) {
  std::lock_guard<std::mutex> lk(S.m);
  S.seen.calls++;
  S.seen.held++;
  const u64 f = ++S.fence;
  S.stamps.emplace_back(f, qgx_submit_count());
  if (S.auto_done) S.issued = S.queued = S.done = f;
  *slot = (void *)(uintptr_t)f;
  return f;
}

// The bytes of a stream from its BEGIN through its END.
std::vector<u8> stream_bytes(u64 handle) {
  const op_hdr *h = (const op_hdr *)(uintptr_t)handle;
  while (h->op != OP_END) h = qgx_op_next(h);
  const u8 *start = (const u8 *)(uintptr_t)handle;
  return std::vector<u8>(start, (const u8 *)qgx_op_next(h));
}

void fake_held_fill(void *slot, const u64 *handles, int count) {
  std::vector<u8> bytes = count ? stream_bytes(handles[0]) : std::vector<u8>{};
  std::lock_guard<std::mutex> lk(S.m);
  S.seen.fills.push_back((u64)count);
  S.seen.fill_slots.push_back(slot);
  S.seen.fill_streams.push_back(std::move(bytes));
}

int fake_fence_wait(u64 f, u64 timeout_ns) {
  {
    std::lock_guard<std::mutex> lk(S.m);
    S.seen.calls++;
    S.seen.waits++;
    S.seen.wait_fence = f;
    S.seen.wait_timeout = timeout_ns;
  }
  return wait_mark(&S.done, f, timeout_ns, FAKE_IN_WAIT);
}

int fake_fence_wait_issued(u64 f, u64 timeout_ns) {
  {
    std::lock_guard<std::mutex> lk(S.m);
    S.seen.calls++;
    S.seen.issued_waits++;
  }
  return wait_mark(&S.issued, f, timeout_ns, FAKE_IN_WAIT);
}

u64 fake_fence_done(void) {
  std::lock_guard<std::mutex> lk(S.m);
  S.seen.calls++;
  return S.done;
}

u64 fake_fence_queued(void) {
  std::lock_guard<std::mutex> lk(S.m);
  S.seen.calls++;
  return S.queued;
}

void fake_finish(void) {
  std::unique_lock<std::mutex> lk(S.m);
  S.seen.calls++;
  S.seen.finishes++;
  pass_gate(lk, FAKE_IN_FINISH, S.fence);
  S.issued = S.queued = S.done = S.fence;
  S.cv.notify_all();
}

void fake_cpu_synced(u64 f) {
  std::lock_guard<std::mutex> lk(S.m);
  S.seen.calls++;
  S.seen.synced++;
  S.seen.synced_fence = f;
}

int async_on(void) { return 1; }

u64 fake_replayed(void) {
  std::lock_guard<std::mutex> lk(S.m);
  u64 r = S.base;
  for (const auto &[f, count] : S.stamps)
    if (f <= S.done) r = std::max(r, count);
  return r;
}

// Waits until pred holds (at most kTestPatience).
template <class Pred>
int wait_for(Pred pred) {
  std::unique_lock<std::mutex> lk(S.m);
  return S.cv.wait_for(lk, kTestPatience, pred) ? 1 : 0;
}

void mark_up_to(u64 f, int level) {
  std::lock_guard<std::mutex> lk(S.m);
  S.issued = std::max(S.issued, f);
  if (level >= 1) S.queued = std::max(S.queued, f);
  if (level >= 2) S.done = std::max(S.done, f);
  S.cv.notify_all();
}

}  // namespace

void fake_use(const FakeOptions &opt) {
  {
    std::lock_guard<std::mutex> lk(S.m);
    S.fence = S.issued = S.queued = S.done = 0;
    S.auto_done = opt.auto_done;
    for (int &g : S.gate_closed) g = 0;
    S.seen = FakeSeen{};
    S.stamps.clear();
    S.base = qgx_submit_count();
  }
  table = gfx_null_backend;
  table.name = "fake";
  table.submit = fake_submit;
  table.submit_held = opt.held ? fake_submit_held : nullptr;
  table.held_fill = opt.held ? fake_held_fill : nullptr;
  table.fence_wait = fake_fence_wait;
  table.fence_done = fake_fence_done;
  table.fence_queued = fake_fence_queued;
  table.fence_wait_issued = opt.issued ? fake_fence_wait_issued : nullptr;
  table.finish = fake_finish;
  table.cpu_synced = fake_cpu_synced;
  in_use = 1;
  backend_use(&table);
  gfx_set_replay_async(opt.async ? async_on : nullptr);
  gfx_set_replayed_submits(opt.replayed ? fake_replayed : nullptr);
}

void fake_stop(void) {
  if (!in_use) return;
  in_use = 0;
  fake_gate_open(FAKE_IN_SUBMIT);
  fake_gate_open(FAKE_IN_WAIT);
  fake_gate_open(FAKE_IN_FINISH);
  gfx_set_replay_async(nullptr);
  gfx_set_replayed_submits(nullptr);
  backend_restore();
}

u64 fake_fence(void) {
  std::lock_guard<std::mutex> lk(S.m);
  return S.fence;
}

void fake_issue(u64 f) { mark_up_to(f, 0); }
void fake_queue(u64 f) { mark_up_to(f, 1); }
void fake_advance(u64 f) { mark_up_to(f, 2); }

FakeSeen fake_seen(void) {
  std::lock_guard<std::mutex> lk(S.m);
  return S.seen;
}

void fake_gate_close(FakeGate g) {
  std::lock_guard<std::mutex> lk(S.m);
  S.gate_closed[g] = 1;
}

void fake_gate_open(FakeGate g) {
  std::lock_guard<std::mutex> lk(S.m);
  S.gate_closed[g] = 0;
  S.cv.notify_all();
}

int fake_gate_parked(FakeGate g, u64 f) {
  return wait_for([&] { return std::find(S.parked[g].begin(), S.parked[g].end(), f) != S.parked[g].end(); });
}

int fake_wait_blocked(u64 f) {
  return wait_for([&] { return std::find(S.blocked.begin(), S.blocked.end(), f) != S.blocked.end(); });
}
