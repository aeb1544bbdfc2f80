// The sampling profiler's start, its per-present step and the writing of the profile.
#include <cerrno>
#include <cstring>

#include "core/base/host.h"
#include "core/diag/prof_sampler_run_int.h"
#include "platform/plat_clock.h"
#include "platform/plat_file.h"
#include "platform/plat_sys.h"
#include "platform/plat_thread.h"

// Runs the sampling profiler's life cycle: start, a step at each present, and one final write.
// prof_sampler_start fills prof_run and launches the thread, which shares the atomics in
// prof_shared with the present step. prof_sampler_frame publishes the present number, triggers the
// write at the configured present and posts slow-frame requests. prof_sampler_write stops the
// thread before it reads the tables, so nothing is counted while the file is made.
ProfRun prof_run;
ProfShared prof_shared;

namespace {

// Slow-frame windows start this long before the slow interval began.
constexpr u64 SLOW_LEAD_NS = 20000000;
constexpr u64 JOIN_NS = 2000000000;

PlatThread *g_sampler;
std::atomic<int> g_running;  // 1 from a successful start; the settings are set before
std::atomic<int> g_written;

struct ExeRange {
  u64 lo, hi;
  int first;
};

// Keeps only the first module reported, as the executable's address range; the flag makes later
// calls return at once.
void first_module(const PlatModule *m, void *ud) {
  ExeRange *r = static_cast<ExeRange *>(ud);
  if (!r->first) return;
  r->first = 0;
  r->lo = m->base;
  r->hi = m->base + m->size;
}

// Stops the sampler thread; 1 when it has ended (or never ran).
int stop_sampler() {
  // The flag must be raised before the join, or the wait would run to its time limit.
  prof_shared.stop.store(1, std::memory_order_release);
  if (!g_sampler) return 1;
  // On a timeout the handle is kept, so a later call can try the join again.
  if (!plat_thread_join_ns(g_sampler, JOIN_NS)) return 0;
  g_sampler = nullptr;
  return 1;
}

}  // namespace

int prof_sampler_start(void) {
  // A second start while running succeeds without touching the settings or the thread.
  if (g_running.load(std::memory_order_acquire)) return 1;
  ProfRun &R = prof_run;
  if (!prof_cfg_read(&R.cfg)) return 0;
  R.base = plat_exe_base();
  ExeRange ex{0, 0, 1};
  plat_modules(first_module, &ex);
  R.exe_lo = ex.lo;
  R.exe_hi = ex.hi;
  R.self_tid = 0;
  prof_shared.stop.store(0);
  prof_shared.dump_hi.store(0);
  prof_shared.samples.store(0);
  // The sampler leaves itself out of its list; it learns its id before the first renewal.
  struct Boot {
    static void run(void *) {
      prof_run.self_tid = plat_thread_id();
      prof_sampler_main(nullptr);
    }
  };
  g_written.store(0);
  g_sampler = plat_thread_new(Boot::run, nullptr, "prof sampler");
  if (!g_sampler) {
    rt_log("prof: cannot start the sampler (error %lu)", (unsigned long)errno);
    return 0;
  }
  // Stored last with release order: a present that reads 1 with acquire also sees the finished
  // settings.
  g_running.store(1, std::memory_order_release);
  return 1;
}

void prof_sampler_frame(u64 frame, u64 now, u64 d) {
  if (!g_running.load(std::memory_order_acquire)) return;
  const ProfCfg &c = prof_run.cfg;
  prof_shared.cur_frame.store(frame, std::memory_order_relaxed);
  // This stops the sampler from within the present, which can therefore wait up to JOIN_NS.
  if (c.write_at && c.write_at == frame) prof_sampler_write();
  // A nonzero dump_hi means a request is pending; further slow presents are passed over until it
  // is 0 again.
  if (c.slow_ns && d >= c.slow_ns && prof_shared.dump_hi.load(std::memory_order_acquire) == 0) {
    // With now at 1000 ms and d at 50 ms the window starts at 930 ms. The comparison keeps the
    // unsigned subtraction from wrapping early in the clock.
    prof_shared.dump_lo.store(now > d + SLOW_LEAD_NS ? now - d - SLOW_LEAD_NS : 0, std::memory_order_relaxed);
    prof_shared.dump_frame.store(frame, std::memory_order_relaxed);
    prof_shared.dump_d.store(d, std::memory_order_relaxed);
    // Written last with release order, since it announces the other three fields. A time of 0
    // becomes 1 because 0 means no request.
    prof_shared.dump_hi.exchange(now ? now : 1, std::memory_order_acq_rel);
  }
}

void prof_sampler_write(void) {
  if (!g_running.load(std::memory_order_acquire)) return;
  // Claimed before the stop is tried, so a failed stop or file write is not repeated by a later
  // call.
  if (g_written.exchange(1)) return;
  if (!stop_sampler()) {
    rt_log("prof: the sampler did not stop within 2 s; no profile written");
    return;
  }
  ProfRun &R = prof_run;
  static ProfThreadRow rows[PROF_THREADS];
  for (int i = 0; i < R.n_threads; ++i) rows[i] = {R.threads[i].tid, R.threads[i].n, R.threads[i].in_exe};
  ProfText text;
  int distinct = 0;
  prof_file_main(&text, R.base, &R.tab, rows, R.n_threads, &distinct);
  if (!plat_file_write(R.cfg.out_path, text.s.data(), text.s.size())) {
    rt_log("prof: cannot write %s", R.cfg.out_path);
    return;
  }
  rt_log("prof: %llu samples, %d Rips -> %s", (unsigned long long)R.tab.total, distinct, R.cfg.out_path);
}

void prof_sampler_test_reset(void) {
  (void)stop_sampler();
  // The handles must be freed before the memset, which wipes both them and their count.
  for (int i = 0; i < prof_run.n_threads; ++i) plat_intr_free(prof_run.threads[i].h);
  memset(&prof_run, 0, sizeof prof_run);
  prof_shared.cur_frame.store(0);
  prof_shared.dump_hi.store(0);
  prof_shared.stop.store(0);
  prof_shared.samples.store(0);
  g_running.store(0);
  g_written.store(0);
}

const ProfTables *prof_sampler_test_tables(void) { return &prof_run.tab; }
int prof_sampler_test_slow_files(void) { return prof_run.slow_files; }
