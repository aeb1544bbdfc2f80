// A dump, on a thread of its own at reduced priority: the folder, the thumbnails still held by the
// presenter's ring, frames.tsv and the summary line. Nothing here may end the game: whatever fails
// is logged and left out.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/base/host.h"
#include "core/diag/flight_int.h"
#include "platform/plat_clock.h"
#include "platform/plat_file.h"
#include "platform/plat_thread.h"

namespace {

constexpr int kRetryLast = 8;  // records whose thumbnails may not have reached the ring yet
constexpr size_t kThumbBytes = (size_t)FLIGHT_TH_W * FLIGHT_TH_H * 4;

std::atomic<u64> retry_wait_ns{200000000ull};
std::atomic<u64> dumps_done;
PlatMutex done_lock;
PlatCond done_cond;

// The order must match what flight_tsv writes: three timing values, six blocked times, the C_N
// counts in enum order and the thumbnail mark, 3 + 6 + 19 + 1 = 29.
const char *const kColumns[] = {
    "frame",       "t_ms",        "interval_ms",     "pace_ms",    "fence_ms",   "drain_ms",  "pipe_ms",
    "tex_ms",      "astc_ms",     "submits",         "passes",     "draws",      "draws_seen", "clears",
    "copies",      "dispatches",  "shaders_loaded",  "pipe_bg_used", "draws_skip_pipe", "tex_up", "tex_reup",
    "pipe_waited", "oneshot_waited", "pipe_built",   "tex_new",    "tex_alias",  "wb_done",   "wb_skip",
    "thumb"};
static_assert(sizeof kColumns / sizeof kColumns[0] == 29);

// rgba is scratch space of kThumbBytes that the caller reuses for each record. A picture no longer
// or not yet in the ring, a failed encoding and a failed write all give false, so the caller may
// simply try again.
bool write_thumb(const DumpJob *job, int i, u8 *rgba) {
  const u64 frame = job->recs[i].frame;
  if (!flight_thumb_read(frame, rgba)) return false;
  size_t size = 0;
  u8 *png = flight_png_encode(rgba, FLIGHT_TH_W, FLIGHT_TH_H, &size);
  if (!png) return false;
  char path[1100];
  snprintf(path, sizeof path, "%s/f%06llu.png", job->dir, (unsigned long long)frame);
  const int ok = plat_file_write(path, png, size);
  free(png);
  return ok != 0;
}

// Sets marked[i] for each record whose picture was written and returns their number. marked must
// come in zeroed, with job->n entries.
int write_thumbs(const DumpJob *job, u8 *marked) {
  u8 *rgba = (u8 *)malloc(kThumbBytes);
  if (!rgba) return 0;
  int written = 0;
  for (int i = 0; i < job->n; ++i)
    if (write_thumb(job, i, rgba)) marked[i] = 1, ++written;
  // The last presents' images may still be on their way into the ring: one more try for them.
  const int from = job->n > kRetryLast ? job->n - kRetryLast : 0;
  // The wait is spent only when one of the last eight records lacks its picture. With 60 records
  // those are 52 to 59; older gaps are not tried again.
  bool missing = false;
  for (int i = from; i < job->n; ++i) missing |= !marked[i];
  if (missing) {
    plat_sleep_ns(retry_wait_ns.load(std::memory_order_relaxed));
    for (int i = from; i < job->n; ++i)
      if (!marked[i] && write_thumb(job, i, rgba)) marked[i] = 1, ++written;
  }
  free(rgba);
  return written;
}

// Ends a dump on each path out of flight_dump_run, which must not touch job afterwards. The count
// rises under done_lock so that a waiter cannot test it, miss the broadcast and then sleep.
void finished(DumpJob *job) {
  free(job);
  plat_mutex_lock(&done_lock);
  dumps_done.fetch_add(1);
  plat_cond_broadcast(&done_cond);
  plat_mutex_unlock(&done_lock);
}

}  // namespace

// struct tm counts years from 1900 and months from 0. The frame number keeps two dumps within the
// same second apart.
void flight_dir_name(char *out, size_t cap, const char *base, const struct tm *tm, u64 frame) {
  snprintf(out, cap, "%s/%04d%02d%02d-%02d%02d%02d-f%llu", base, tm->tm_year + 1900, tm->tm_mon + 1, tm->tm_mday,
           tm->tm_hour, tm->tm_min, tm->tm_sec, (unsigned long long)frame);
}

char *flight_tsv(const DumpJob *job, const u8 *thumb, size_t *size) {
  // 1024 bytes cover the two heading lines and 512 each row. k adds the lengths snprintf reports,
  // so the text has to fit: cap - k would wrap round if k passed cap. Keep this in mind when
  // adding columns.
  const size_t cap = 1024 + (size_t)job->n * 512;
  char *out = (char *)malloc(cap);
  if (!out) return nullptr;
  size_t k = (size_t)snprintf(out, cap, "# kzv flight dump: %s at frame %llu, interval %.1f ms\n", job->why,
                              (unsigned long long)job->trig_frame, (double)job->trig_interval_us / 1e3);
  for (int c = 0; c < 29; ++c) k += (size_t)snprintf(out + k, cap - k, c ? "\t%s" : "%s", kColumns[c]);
  out[k++] = '\n';
  for (int i = 0; i < job->n; ++i) {
    const Rec &r = job->recs[i];
    k += (size_t)snprintf(out + k, cap - k, "%llu\t%.1f\t%.2f", (unsigned long long)r.frame, (double)r.t_ns / 1e6,
                          (double)r.interval_us / 1e3);
    for (int b = 0; b < 6; ++b) k += (size_t)snprintf(out + k, cap - k, "\t%.2f", (double)r.blocked_us[b] / 1e3);
    for (int c = 0; c < C_N; ++c) k += (size_t)snprintf(out + k, cap - k, "\t%u", r.n[c]);
    // thumb may be null, which marks each row 0.
    k += (size_t)snprintf(out + k, cap - k, "\t%d\n", thumb && thumb[i] ? 1 : 0);
  }
  *size = k;
  return out;
}

// Owns job and releases it through finished. The thumbnails come before the table, because its
// last column tells which pictures were really written.
void flight_dump_run(DumpJob *job) {
  const u64 t0 = plat_now_ns();
  plat_thread_priority(PLAT_PRIO_BELOW_NORMAL);
  plat_file_mkdir_p(job->dir);
  // The folder itself is the test of success, so one that existed before is fine too.
  if (!plat_dir_exists(job->dir)) {
    rt_log("flight: cannot create %s", job->dir);
    finished(job);
    return;
  }
  // The extra byte keeps the request above zero when there are no records, where calloc may return
  // null. If it fails, the pictures are left out but the table is still written.
  u8 *marked = (u8 *)calloc((size_t)job->n + 1, 1);
  const int thumbs = job->thumbs && marked ? write_thumbs(job, marked) : 0;
  size_t size = 0;
  char *tsv = flight_tsv(job, marked, &size);
  free(marked);
  char path[1100];
  snprintf(path, sizeof path, "%s/frames.tsv", job->dir);
  const int ok = tsv && plat_file_write(path, tsv, size);
  free(tsv);
  if (!ok) {
    rt_log("flight: cannot write %s", path);
    finished(job);
    return;
  }
  // The costs are in nanoseconds: 600000 over 300 recorded frames is logged as 2.0 us per frame.
  // With nothing recorded the average is given as 0 to avoid dividing by zero.
  u64 recorded = 0, cost = 0, cost_max = 0;
  flight_cost(&recorded, &cost, &cost_max);
  rt_log("flight: dump %s: %s at frame %llu (%.1f ms), frames %llu-%llu, %d thumbnails, written in %llu ms; recorder "
         "%.1f us per frame (max %.0f us)",
         job->dir, job->why, (unsigned long long)job->trig_frame, (double)job->trig_interval_us / 1e3,
         (unsigned long long)(job->n ? job->recs[0].frame : 0),
         (unsigned long long)(job->n ? job->recs[job->n - 1].frame : 0), thumbs,
         (unsigned long long)((plat_now_ns() - t0) / 1000000), recorded ? (double)cost / 1000.0 / (double)recorded : 0.0,
         (double)cost_max / 1000.0);
  finished(job);
}

u64 flight_test_dumps_done(void) { return dumps_done.load(); }

// n is the total since the program started, not a number of further dumps. The deadline is fixed
// once, so wake-ups for earlier dumps do not lengthen the wait.
bool flight_test_wait_dumps(u64 n, u64 timeout_ns) {
  const u64 end = plat_now_ns() + timeout_ns;
  plat_mutex_lock(&done_lock);
  for (u64 now = plat_now_ns(); dumps_done.load() < n && now < end; now = plat_now_ns())
    plat_cond_wait_ns(&done_cond, &done_lock, end - now);
  plat_mutex_unlock(&done_lock);
  return dumps_done.load() >= n;
}

// Changes only the pause before the second try; the try itself still takes place.
void flight_test_retry_wait(u64 ns) { retry_wait_ns.store(ns); }
