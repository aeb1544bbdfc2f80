// The statistics hub and the overlay data under concurrent use (run under TSan too): the
// recording calls on the render, replay and a worker thread while the render thread presents,
// the exit report from another thread, and overlay toggles with at most one sampler alive.
#include <atomic>
#include <thread>

#include "core/diag/perfmon_int.h"
#include "core/diag/prof.h"
#include "platform/plat_clock.h"
#include "tests/diag/perf_world.h"

namespace {

std::atomic<int> g_live, g_max_live, g_spawned;

void counted_sampler(void *arg) {
  const int n = ++g_live;
  for (int m = g_max_live.load(); n > m && !g_max_live.compare_exchange_weak(m, n);) {
  }
  perfmon_sampler(arg);
}
void left(void) { --g_live; }
int spawn_counted(PlatThreadFn, void *arg, const char *name, u64 stack) {
  g_spawned++;
  return plat_thread_spawn(counted_sampler, arg, name, stack);
}

class PerfThreads : public PerfWorld {
 protected:
  void TearDown() override {
    perfmon_mode(0);
    for (int i = 0; i < 10000 && perfmon_test_alive(); ++i) plat_sleep_ms(1);
    perfmon_test_spawn(nullptr);
    perfmon_test_on_leave(nullptr);
    perfmon_test_reset();
    PerfWorld::TearDown();
  }
};

TEST_F(PerfThreads, RecordingPresentingTogglingAndExitTogether) {
  perfmon_test_reset();
  perfmon_test_spawn(spawn_counted);
  perfmon_test_on_leave(left);
  g_live = g_max_live = g_spawned = 0;
  rt_trace = RT_TRACE_PERF;
  std::atomic<int> stop{0}, toggles{0};
  constexpr int kPresents = 600;
  const std::string out = logged([&] {
    std::thread render([&] {
      // At least kPresents, and on until the overlay has changed mode often enough.
      for (u64 f = 1; f <= kPresents || toggles.load() < 200; ++f) {
        const u64 t0 = perf_begin();
        perf_end(PERF_FENCE, t0);
        perf_gpu_wait(t0);
        perf_present(f);
        if (f == kPresents / 2) prof_write();
      }
      stop = 1;
    });
    std::thread replay([&] {
      perf_replay_thread();
      while (!stop) {
        const u64 t0 = perf_begin();
        perf_end(PERF_PIPE, t0);
        perf_replay(t0);
        perf_count(PERF_CNT_PIPE_BUILT);
      }
    });
    std::thread worker([&] {
      while (!stop) {
        const u64 t0 = perf_begin();
        perf_end(PERF_TEX, t0);  // ignored: neither render nor replay
        perf_gpu_wait(t0);
        perf_gpu_busy(1000);
        perf_count(PERF_CNT_TEX_UP);
      }
    });
    std::thread overlay([&] {
      PerfStats s;
      for (int i = 0; !stop; ++i) {
        perfmon_mode(i % 3 == 0 ? 2 : i % 3 == 1 ? 1 : 2);
        perfmon_snapshot(&s);
        if (i % 7 == 6) perfmon_mode(0);
        toggles++;
        std::this_thread::yield();
      }
    });
    std::thread exit([] { perf_summary_flush(); });
    render.join();
    replay.join();
    worker.join();
    overlay.join();
    exit.join();
    prof_write();
  });
  EXPECT_LE(g_max_live.load(), 1) << "at most one sampler alive";
  EXPECT_GE(g_spawned.load(), 1);
  EXPECT_LE(count(out, "frametime: exit:"), 1) << out;
  EXPECT_EQ(count(out, "perf: frame 60:"), 2) << "the window and the machine line";
  EXPECT_EQ(perf_wait_ns[PERF_TEX].load() + perf_frame_ns[PERF_TEX].load(), 0u) << "the worker's time is ignored";
}

}  // namespace
