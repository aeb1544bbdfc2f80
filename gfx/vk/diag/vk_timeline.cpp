// The frame timeline trace. Every submission's timeline value gets a record of host times:
// 0 first submit, 1 replay start, 2 replay end, 3 last vkQueueSubmit, 4 reached by the GPU
// timeline, 5 released (its completion callbacks run), 6 GPU start, 7 GPU end, 8 first wait
// start, 9 last wait end. At each present the frame presented ten presents back (whose GPU times
// are complete by now) is folded into the accumulator of the current A/B side; every n presents
// both sides are logged and cleared.
#include "gfx/vk/diag/vk_timeline.h"

#include <vulkan/vulkan.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "core/base/cfg.h"
#include "core/base/host.h"
#include "gfx/vk/device/vk_device.h"
#include "gfx/vk/device/vk_hooks.h"
#include "gfx/vk/diag/vk_timeline_int.h"
#include "platform/plat_clock.h"
#include "platform/plat_thread.h"

namespace {

using ull = unsigned long long;

// Collects the milestones of each submission and averages them per frame. The vk_tl_ calls stamp a
// record in a ring indexed by timeline value; vk_tl_present shifts the list of presented values,
// folds an older frame's records into one accumulator and reports at intervals. GPU times are
// converted to host nanoseconds and are dropped until a calibration has succeeded. One lock covers
// the ring, the accumulators and the present list, and the setting is read at the first call that
// needs it.
constexpr int kRing = 8192, kPres = 10;

// One ring slot. f is the value it holds, and a time of 0 means the milestone was not seen. cpu0
// is the CPU clock at an open replay start, 0 when none is open.
struct TlRec {
  u64 f;
  u64 t[10];
  u64 gpu_busy, cpu0, cpu;
  u32 waits;
  u8 present;
};

// Sums in nanoseconds over folded frames. n counts all of them, g_n those with GPU times and w_n
// those with waits, because each group is averaged over its own count.
struct TlAcc {
  double v[10], busy, sub_last, interval, waits, cpu, rt[5];
  u64 n, g_n, w_n;
};

std::atomic<int> on{-1};
std::atomic<int> every{600};
PlatMutex lock;
TlRec ring[kRing] GUARDED_BY(lock);
TlAcc accs[2] GUARDED_BY(lock);
u64 pres[kPres] GUARDED_BY(lock);
u64 npres GUARDED_BY(lock);
u64 prev_s0 GUARDED_BY(lock);
u64 last_to[2] GUARDED_BY(lock);  // the values already marked reached / released
PFN_vkGetCalibratedTimestampsKHR p_cal;
std::atomic<double> cal_period{0};
std::atomic<u64> cal_off{0};
u64 cal_at;

// The state is -1 until the setting has been read. A value of 2 or more is also the report
// interval, while 1 turns the trace on with 600.
int read_on(void) {
  int v = on.load(std::memory_order_acquire);
  if (v >= 0) return v;
  const char *s = cfg_get("KZV_TRACE_TL");
  const int n = s ? atoi(s) : 0;
  v = n != 0;
  // The period is set before the trace turns on, so that no present sees the default by mistake.
  every.store(n >= 2 ? n : 600);
  int expect = -1;
  // Only the thread that wins the exchange logs; a loser returns the winner's answer.
  if (on.compare_exchange_strong(expect, v) && v)
    rt_log("vk: timeline trace on (KZV_TRACE_TL): one line every %d frames", every.load());
  return on.load(std::memory_order_acquire);
}

// Milestone k of value at time t: the earliest for GPU start and first wait, else the latest.
void mark_locked(u64 value, int k, u64 t) REQUIRES(lock) {
  // The ring size is a power of two, so the mask picks the slot: values 1 and 8193 share slot 1.
  TlRec &r = ring[value & (kRing - 1)];
  // The submit claims the slot and wipes what an older value left there.
  if (k == 0) {
    r = TlRec{};
    r.f = value;
  }
  // A late mark for a value whose slot has been taken over is dropped, as is one for a value never
  // submitted.
  if (r.f != value) return;
  if (k == 6 || k == 8) {
    if (!r.t[k] || t < r.t[k]) r.t[k] = t;
  } else if (t > r.t[k]) {
    r.t[k] = t;
  }
}

void mark(u64 value, int k, u64 t) {
  if (!value || !read_on()) return;
  plat_mutex_lock(&lock);
  mark_locked(value, k, t);
  plat_mutex_unlock(&lock);
}

u64 later(u64 a, u64 b) { return a > b ? a : b; }
// 0 means not seen, so the other time wins; a plain minimum would return the 0.
u64 earlier(u64 a, u64 b) { return !a ? b : !b ? a : a < b ? a : b; }

// The GPU clock against the host's monotonic clock, every 600 frames.
void calibrate(u64 frame) {
  // Since cal_at is stored before the steps that can fail, a failed attempt at frame 1000 is
  // repeated at 1600.
  if (cal_at && frame < cal_at + 600) return;
  VkCtx *ctx = vk_ctx();
  if (!ctx || !ctx->has_calibrated || !ctx->device) return;
  cal_at = frame;
  if (!p_cal)
    p_cal = (PFN_vkGetCalibratedTimestampsKHR)vkGetDeviceProcAddr(
        ctx->device, ctx->has_calibrated == 2 ? "vkGetCalibratedTimestampsEXT" : "vkGetCalibratedTimestampsKHR");
  if (!p_cal) return;
  VkCalibratedTimestampInfoKHR info[2] = {};
  info[0].sType = info[1].sType = VK_STRUCTURE_TYPE_CALIBRATED_TIMESTAMP_INFO_KHR;
  info[0].timeDomain = VK_TIME_DOMAIN_DEVICE_KHR;
  info[1].timeDomain = VK_TIME_DOMAIN_CLOCK_MONOTONIC_KHR;
  u64 ts[2] = {}, dev = 0;
  // Both clocks are sampled by one call, so that they belong to nearly the same moment.
  if (p_cal(ctx->device, 2, info, ts, &dev) != VK_SUCCESS) return;
  const double period = ctx->props.limits.timestampPeriod;
  const double host = (double)ts[1] * 1e9 / (double)plat_counter_hz();
  // The offset is what turns scaled GPU ticks into host time: with a period of 10, tick 100 at
  // host 5000 gives 4000, and tick 150 then maps to 5500. It is stored before the period, because
  // vk_tl_gpu takes a non-zero period as the sign that both are set.
  cal_off.store((u64)(host - (double)ts[0] * period));
  cal_period.store(period);
}

void fold_locked(void) REQUIRES(lock) {
  // The list is newest first, so the two oldest entries bound the frame and its later milestones
  // have had time to arrive.
  const u64 lo = pres[kPres - 1], hi = pres[kPres - 2];
  u64 s0 = 0, sub_last = 0, t[10] = {}, busy = 0, cpu = 0, waits = 0;
  for (u64 v = lo + 1; v < hi; v++) {
    const TlRec &r = ring[v & (kRing - 1)];
    // Skips values whose slot was never claimed or already belongs to a newer value.
    if (r.f != v || !r.t[0]) continue;
    if (!s0) s0 = r.t[0];
    // Values are visited in rising order, so the last one seen gives the last submit.
    sub_last = r.t[0];
    t[1] = earlier(t[1], r.t[1]);
    for (int k : {2, 3, 4, 5, 7, 9}) t[k] = later(t[k], r.t[k]);
    t[6] = earlier(t[6], r.t[6]);
    t[8] = earlier(t[8], r.t[8]);
    busy += r.gpu_busy;
    cpu += r.cpu;
    waits += r.waits;
  }
  // A frame without a submit or a release is left out entirely, and the next interval is then
  // measured from the frame before it.
  if (!s0 || !t[5]) return;
  TlAcc &a = accs[rt_ab() ? 1 : 0];
  a.n++;
  a.sub_last += (double)(sub_last - s0);
  a.cpu += (double)cpu;
  for (int k = 1; k <= 5; k++)
    if (t[k]) a.v[k] += (double)(t[k] - s0);
  if (t[6] && t[7]) {
    a.g_n++;
    // Converted to double before subtracting: a calibrated GPU time can fall before s0, where an
    // unsigned difference would wrap.
    a.v[6] += (double)t[6] - (double)s0;
    a.v[7] += (double)t[7] - (double)s0;
    a.busy += (double)busy;
  }
  // Frames nobody waited on stay out of the wait averages instead of pulling them towards zero.
  if (waits) {
    a.w_n++;
    a.waits += (double)waits;
    a.v[8] += (double)t[8] - (double)s0;
    a.v[9] += (double)t[9] - (double)s0;
  }
  // The first frame after a report has no predecessor and adds nothing.
  if (prev_s0) a.interval += (double)(s0 - prev_s0);
  prev_s0 = s0;
}

void report_locked(u64 frame) REQUIRES(lock) {
  // Side A is labelled only when B has frames too, so a run without a comparison prints no suffix.
  const bool b_has = accs[1].n != 0;
  for (int i = 0; i < 2; i++) {
    const TlAcc &a = accs[i];
    if (!a.n) continue;
    const char *suffix = i == 1 ? " B" : b_has ? " A" : "";
    // Empty groups divide by 1 and print zeros. With one side in use, ten folded frames hold nine
    // intervals, hence n - 1.
    const double n = (double)a.n, g = a.g_n ? (double)a.g_n : 1, w = a.w_n ? (double)a.w_n : 1,
                 iv = a.n > 1 ? n - 1 : 1, ms = 1e6;
    rt_log("vk: timeline%s at frame %llu, %llu frames, ms from the frame's first submit: last submit %.1f; replay "
           "%.1f-%.1f (CPU %.1f); last vkQueueSubmit %.1f; GPU %.1f-%.1f (busy %.1f, %llu frames timed); reached %.1f, "
           "released %.1f; waits on its values %.1f per frame, from %.1f to %.1f (%llu frames); a frame every %.1f",
           suffix, (ull)frame, (ull)a.n, a.sub_last / n / ms, a.v[1] / n / ms, a.v[2] / n / ms, a.cpu / n / ms,
           a.v[3] / n / ms, a.v[6] / g / ms, a.v[7] / g / ms, a.busy / g / ms, (ull)a.g_n, a.v[4] / n / ms,
           a.v[5] / n / ms, a.waits / n, a.v[8] / w / ms, a.v[9] / w / ms, (ull)a.w_n, a.interval / iv / ms);
    rt_log("vk: timeline%s at frame %llu: replay thread per frame, ms: idle %.1f, submits %.1f, presents %.1f, releases "
           "%.1f, registrations %.1f",
           suffix, (ull)frame, a.rt[0] / n / ms, a.rt[1] / n / ms, a.rt[2] / n / ms, a.rt[3] / n / ms, a.rt[4] / n / ms);
  }
  accs[0] = accs[1] = TlAcc{};
  // Starts the interval afresh, so that the count of n - 1 also holds in the next period.
  prev_s0 = 0;
}

}  // namespace

int vk_tl_on(void) { return read_on(); }

void vk_tl_sub(u64 value) { mark(value, 0, plat_now_ns()); }

void vk_tl_queue_submit(u64 value) { mark(value, 3, plat_now_ns()); }

void vk_tl_replay(u64 value, int end) {
  if (!value || !read_on()) return;
  // Read before taking the lock, so a wait for it does not show up in the times.
  const u64 now = plat_now_ns(), cpu = plat_self_cpu_ns();
  plat_mutex_lock(&lock);
  mark_locked(value, end ? 2 : 1, now);
  TlRec &r = ring[value & (kRing - 1)];
  if (r.f == value) {
    if (!end) {
      r.cpu0 = cpu;
    } else if (r.cpu0) {
      // Several replays of one value add up. Clearing cpu0 afterwards makes an end without a start
      // add nothing.
      r.cpu += cpu - r.cpu0;
      r.cpu0 = 0;
    }
  }
  plat_mutex_unlock(&lock);
}

void vk_tl_reached(u64 to, int done) {
  if (!to || !read_on()) return;
  const u64 now = plat_now_ns();
  plat_mutex_lock(&lock);
  // Reached and released values advance separately, each with its own last marked value.
  u64 &from = last_to[done ? 1 : 0];
  // A first call, or one far behind, marks no more than the ring holds.
  if (!from || to - from > kRing) from = to > kRing ? to - kRing : 0;
  // A timeline that reaches a value has passed the ones before it, so the gap is filled with the
  // same time: after 40, a call with 43 marks 41, 42 and 43.
  for (u64 v = from + 1; v <= to; v++) mark_locked(v, done ? 5 : 4, now);
  if (to > from) from = to;
  plat_mutex_unlock(&lock);
}

void vk_tl_gpu(u64 value, u64 start, u64 end) {
  const double period = cal_period.load();
  // A period of 0 means no calibration yet, and the ticks could not be placed on the host's clock.
  if (!value || !read_on() || period <= 0) return;
  const u64 off = cal_off.load();
  plat_mutex_lock(&lock);
  TlRec &r = ring[value & (kRing - 1)];
  if (r.f == value) {
    // One value can have several GPU spans: the earliest start and latest end are kept, while the
    // busy time adds up the spans and so leaves out the gaps between them.
    const u64 s = (u64)(period * (double)start) + off, e = (u64)(period * (double)end) + off;
    if (!r.t[6] || s < r.t[6]) r.t[6] = s;
    if (e > r.t[7]) r.t[7] = e;
    if (end > start) r.gpu_busy += (u64)(period * (double)(end - start));
  }
  plat_mutex_unlock(&lock);
}

// Overlapping or repeated waits widen one range from the earliest start to the latest end, and
// each is counted.
void vk_tl_wait(u64 value, u64 t0, u64 t1) {
  if (!value || !read_on()) return;
  plat_mutex_lock(&lock);
  TlRec &r = ring[value & (kRing - 1)];
  if (r.f == value) {
    if (!r.t[8] || t0 < r.t[8]) r.t[8] = t0;
    if (t1 > r.t[9]) r.t[9] = t1;
    r.waits++;
  }
  plat_mutex_unlock(&lock);
}

void vk_tl_replay_time(int kind, u64 ns) {
  if (kind < 0 || kind > 4 || !read_on()) return;
  plat_mutex_lock(&lock);
  // Goes straight to the side current now, without passing through the ring or the delayed fold.
  accs[rt_ab() ? 1 : 0].rt[kind] += (double)ns;
  plat_mutex_unlock(&lock);
}

void vk_tl_present(u64 value, u64 frame) {
  if (!value || !read_on()) return;
  // Done before taking the lock, which keeps the driver calls out of it. cal_at and p_cal are
  // unguarded, so presents must not be reported from two threads at once.
  calibrate(frame);
  plat_mutex_lock(&lock);
  memmove(pres + 1, pres, sizeof(u64) * (kPres - 1));
  pres[0] = value;
  ring[value & (kRing - 1)].present = ring[value & (kRing - 1)].f == value;
  // Folding waits until the list is full; before that its oldest entries are still 0.
  if (++npres >= kPres) fold_locked();
  // Comes after the fold, so the frame just folded is part of this report.
  if (frame && frame % (u64)every.load() == 0) report_locked(frame);
  plat_mutex_unlock(&lock);
}

void vk_tl_install(void) {
  VkHooks &h = vk_hooks;
  h.tl_on = vk_tl_on;
  h.tl_sub = vk_tl_sub;
  h.tl_replay = vk_tl_replay;
  // The replay thread reports its idle time as kind -1 and each item under its replay kind
  // (submission, present, release, texture and sampler registration).
  h.tl_replay_time = [](int kind, u64 ns) { vk_tl_replay_time(kind < 0 ? 0 : kind + 1 > 4 ? 4 : kind + 1, ns); };
  h.tl_present = vk_tl_present;
  h.tl_queue_submit = vk_tl_queue_submit;
  h.tl_reached = vk_tl_reached;
  // The end of the wait is the moment of this call, so the hook has to be called directly after
  // waiting.
  h.tl_wait = [](u64 value, u64 t0) { vk_tl_wait(value, t0, plat_now_ns()); };
  h.tl_gpu = vk_tl_gpu;
}

void vk_tl_test_reset(void) {
  plat_mutex_lock(&lock);
  memset(static_cast<void *>(ring), 0, sizeof ring);
  accs[0] = accs[1] = TlAcc{};
  memset(pres, 0, sizeof pres);
  npres = prev_s0 = 0;
  last_to[0] = last_to[1] = 0;
  // Back to unread, so the next call looks the setting up again.
  on.store(-1);
  every.store(600);
  cal_period.store(0);
  cal_off.store(0);
  cal_at = 0;
  plat_mutex_unlock(&lock);
}

// Stands in for a calibration where there is no device: with a period of 1 and an offset of 0, GPU
// ticks are taken as host nanoseconds.
void vk_tl_test_calibrate(double period, u64 off) {
  cal_off.store(off);
  cal_period.store(period);
}

void vk_tl_test_mark(u64 value, int k, u64 t) { mark(value, k, t); }
