// Frame-time accounting: every present interval in a histogram of 0.25 ms bins, the counts above
// 25, 50 and 100 ms and the five longest intervals, reported every 60 s of presenting and once
// at exit.
#include <cstring>

#include "core/base/host.h"
#include "core/diag/perf_int.h"
#include "platform/plat_clock.h"

PlatMutex perf_ft_lock;
FtRecord perf_ft;
u64 perf_summary_t0;
int perf_ft_closed;

namespace {

constexpr u64 kMs = 1000000;
constexpr u64 kBinNs = 250000;
constexpr u64 kReportNs = 60000000000ull;

double ms(u64 ns) { return (double)ns / 1e6; }

// Keeps the five longest intervals, longest first; an equal interval stays ahead of the new one.
void keep_worst(FtRecord *r, u64 frame, u64 d, const u64 *wait, u64 replay) {
  if (r->nworst == 5 && d <= r->worst[4].ns) return;
  int at = r->nworst < 5 ? r->nworst : 4;
  while (at > 0 && r->worst[at - 1].ns < d) at--;
  const int last = r->nworst < 5 ? r->nworst : 4;
  for (int i = last; i > at; --i) r->worst[i] = r->worst[i - 1];
  FtWorst &w = r->worst[at];
  w.frame = frame;
  w.ns = d;
  memcpy(w.wait, wait, sizeof w.wait);
  w.replay = replay;
  if (r->nworst < 5) r->nworst++;
}

}  // namespace

double ft_low_fps(const u32 *hist, u64 frames) {
  const u64 cut = (frames + 99) / 100;
  u64 seen = 0;
  for (int k = 1023; k >= 0; --k) {
    seen += hist[k];
    if (seen >= cut && cut) return 1e9 / ((double)(k + 1) * (double)kBinNs);
  }
  return 0.0;
}

void ft_count(u64 frame, u64 now, u64 d, const u64 *wait, u64 replay) {
  plat_mutex_lock(&perf_ft_lock);
  FtRecord &r = perf_ft;
  if (perf_ft_closed) {
  } else if (!perf_summary_t0) {
    perf_summary_t0 = now;
    r.t0 = now;
  } else {
    r.frames++;
    r.sum += d;
    r.hist[d < 1024 * kBinNs ? d / kBinNs : 1023]++;
    if (d > 25 * kMs) {
      r.over25++;
      if (d > 50 * kMs) r.over50++;
      if (d > 100 * kMs) r.over100++;
      keep_worst(&r, frame, d, wait, replay);
    }
    if (now - perf_summary_t0 >= kReportNs) {
      ft_report(now, "60 s");
      perf_summary_t0 = now;
    }
  }
  plat_mutex_unlock(&perf_ft_lock);
}

void ft_report(u64 now, const char *tag) {
  FtRecord &r = perf_ft;
  if (r.frames && r.sum) {
    rt_log("frametime: %s: %llu frames in %.1f s, mean %.1f fps, 1%% low %.1f fps, over 25 ms %llu, 50 ms %llu, "
           "100 ms %llu",
           tag, (unsigned long long)r.frames, (double)(now - r.t0) / 1e9, (double)r.frames * 1e9 / (double)r.sum,
           ft_low_fps(r.hist, r.frames), (unsigned long long)r.over25, (unsigned long long)r.over50,
           (unsigned long long)r.over100);
    for (int i = 0; i < r.nworst; ++i) {
      const FtWorst &w = r.worst[i];
      rt_log("frametime:   worst frame %llu: %.1f ms; pipeline build %.1f, texture upload %.1f (astc %.1f), replay "
             "%.1f, fence/present wait %.1f, pacing %.1f",
             (unsigned long long)w.frame, ms(w.ns), ms(w.wait[PERF_PIPE]), ms(w.wait[PERF_TEX]),
             ms(w.wait[PERF_ASTC]), ms(w.replay), ms(w.wait[PERF_FENCE] + w.wait[PERF_DRAIN]),
             ms(w.wait[PERF_PACE]));
    }
  }
  r = FtRecord{};
  r.t0 = now;
}

// The exit may come from any thread while the render thread still presents; the lock keeps the
// report whole, and once written the accounting is closed so that no second exit report follows.
void perf_summary_flush(void) {
  const u64 now = kern_now_ns();
  plat_mutex_lock(&perf_ft_lock);
  const bool report = !perf_ft_closed && perf_summary_t0;
  if (report) ft_report(now, "exit");
  perf_ft_closed = 1;
  perf_summary_t0 = 0;
  plat_mutex_unlock(&perf_ft_lock);
  if (void (*exit_log)(void) = perf_exit_log.load(std::memory_order_acquire); report && exit_log) exit_log();
}

FtRecord perf_test_ft(void) {
  plat_mutex_lock(&perf_ft_lock);
  const FtRecord r = perf_ft;
  plat_mutex_unlock(&perf_ft_lock);
  return r;
}
