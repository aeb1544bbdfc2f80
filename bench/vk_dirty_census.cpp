// The dirty census of one submission over pools that cover a range of written guest pages,
// against a bare write-watch query with reset (plat_mem_written) over the same pages, for each
// write-watch back end. Guest memory takes its back end when it is reserved, once per process,
// so each case runs in a fresh copy of the program that reports both times; the counters give
// them per MiB and their ratio.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include <vector>

#include "bench/bench_smoke.h"
#include "core/memory/memory.h"
#include "gfx/qgx/api/qgx_obj.h"
#include "gfx/vk/mem/mode/vk_mode.h"
#include "gfx/vk/mem/mode/vk_mode_int.h"
#include "gfx/vk/mem/pool/vk_pool_int.h"
#include "platform/plat_clock.h"
#include "platform/plat_vm.h"

namespace {

constexpr u64 kPage = 4096, MiB = 1ull << 20, kPoolBytes = 2 * MiB;
// Rounds of each measure; a smoke run makes one over one pool (each written page costs a fault).
int rounds() { return bench_smoke() ? 1 : 64; }

struct Times {
  u64 census_ns, written_ns;
  int ok;
};

void write_pages(u64 a, u64 n) {
  for (u64 p = a; p < a + n; p += kPage) *reinterpret_cast<volatile u8 *>(p + 8) += 1;
}

// In the child: guest heap under back end b, 2 MiB pools over it, rounds() of each measure.
Times measure(int b, u64 bytes) {
  Times t{0, 0, 0};
  if (plat_mem_watch_force(b) != 1) return t;
  mem_init();
  if (mem_set_heap_size(bytes + 2 * MiB, nullptr) != 0) return t;
  const u64 a = mem_layout()->heap.base;
  mem_commit_range(a, bytes);
  std::vector<pool_t> keys(bytes / kPoolBytes);
  std::vector<PoolRec> recs(keys.size());
  plat_mutex_lock(&vk_pool_lock);
  for (size_t i = 0; i < recs.size(); i++) {
    PoolRec &r = recs[i];
    r.key = &keys[i];
    r.kind = POOL_IMPORT;
    r.flags = QGX_MEMORY_POOL_FLAGS_CPU_CACHED;
    r.lo = a + i * kPoolBytes;
    r.size = kPoolBytes;
    pidx_ent e{};
    e.lo = e.base = e.gpu = r.lo;
    e.hi = r.lo + r.size;
    e.buf = &r;
    e.key = &keys[i];
    pidx_insert(&vk_pool_index, e);
  }
  plat_mutex_unlock(&vk_pool_lock);
  dirty_census_force(1);
  vk_mem_dirty_submit();
  for (PoolRec &r : recs) vk_mem_bound_note(&r);
  vk_mem_dirty_submit();  // first bound: counted once, not timed
  std::vector<u64> pages(bytes / kPage);
  for (int i = 0; i < rounds(); i++) {
    for (PoolRec &r : recs) vk_mem_bound_note(&r);
    write_pages(a, bytes);
    u64 t0 = plat_now_ns();
    vk_mem_dirty_submit();
    t.census_ns += plat_now_ns() - t0;
    write_pages(a, bytes);
    t0 = plat_now_ns();
    i64 n = plat_mem_written(a, bytes, pages.data(), pages.size(), 1);
    t.written_ns += plat_now_ns() - t0;
    if (n < 0) return t;
  }
  DirtyFigures f;
  dirty_figures(&f);
  // Every round's pages must have been found and counted, else the census measured nothing.
  t.ok = f.eager[0] + f.eager[1] + f.eager[2] >= (u64)rounds() * bytes;
  return t;
}

// Set in the fresh copy of the program that measures one case: the pipe to report on.
constexpr const char *kChildFd = "KZV_BENCH_CENSUS_FD";

// The case in a fresh copy of this program, which runs only this row: a forked child would
// inherit the guest memory that earlier rows reserved, with its back end, and measure nothing.
Times measure_in_fresh_process(int b, u64 mib) {
  Times t{0, 0, 0};
  int fd[2];
  if (pipe(fd) != 0) return t;
  char exe[4096];
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return t;
  exe[n] = 0;
  char filter[128], env[32];
  snprintf(filter, sizeof filter, "--benchmark_filter=^BM_VkDirtyCensusPerMiB/backend:%d/MiB:%llu/", b,
           (unsigned long long)mib);
  snprintf(env, sizeof env, "%d", fd[1]);
  pid_t pid = fork();
  if (pid == 0) {
    close(fd[0]);
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) dup2(null, 1);  // its table is not this run's
    setenv(kChildFd, env, 1);
    execl(exe, exe, filter, (char *)nullptr);
    _exit(127);
  }
  close(fd[1]);
  ssize_t got = pid > 0 ? read(fd[0], &t, sizeof t) : -1;
  close(fd[0]);
  int status = 0;
  if (pid > 0) waitpid(pid, &status, 0);
  if (got != (ssize_t)sizeof t) t.ok = 0;
  return t;
}

void BM_VkDirtyCensusPerMiB(benchmark::State &state) {
  const int b = (int)state.range(0);
  const u64 bytes = bench_smoke() ? kPoolBytes : (u64)state.range(1) * MiB;
  if (const char *fd = getenv(kChildFd)) {
    Times t = measure(b, bytes);
    const ssize_t w = write(atoi(fd), &t, sizeof t);
    _exit(w == (ssize_t)sizeof t ? 0 : 1);
  }
  if (const char *why = plat_mem_watch_unavailable(b)) {
    state.SkipWithError(why);
    return;
  }
  const Times t = measure_in_fresh_process(b, (u64)state.range(1));
  if (!t.ok) {
    state.SkipWithError("the child measured nothing: no guest heap, no write watch, or the census found no writes");
    return;
  }
  const double mib = (double)bytes / (double)MiB;
  const double census = (double)t.census_ns / rounds(), written = (double)t.written_ns / rounds();
  for (auto _ : state) state.SetIterationTime(census / 1e9);
  state.counters["census_us_per_MiB"] = census / 1e3 / mib;
  state.counters["written_us_per_MiB"] = written / 1e3 / mib;
  state.counters["ratio"] = written > 0 ? census / written : 0;
}

}  // namespace

BENCHMARK(BM_VkDirtyCensusPerMiB)
    ->ArgNames({"backend", "MiB"})
    ->Args({PLAT_WATCH_TRAP, 16})
    ->Args({PLAT_WATCH_KERNEL, 16})
    ->Args({PLAT_WATCH_TRAP, 64})
    ->Args({PLAT_WATCH_KERNEL, 64})
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMicrosecond);
