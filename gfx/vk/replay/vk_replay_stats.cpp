// The replay statistics line: per drain reason the calls, waits and wait time, then the replay
// check's and the held submissions' totals; every 1800 game frames and once over the run.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/base/host.h"
#include "gfx/vk/replay/vk_backend_int.h"

namespace {

// Appends to a fixed text; what does not fit is cut off where the text is full.
struct Text {
  char *p;
  size_t cap, n;
  void add(const char *fmt, ...) RT_PRINTF(2, 3) {
    if (n + 1 >= cap) return;
    va_list ap;
    va_start(ap, fmt);
    const int k = vsnprintf(p + n, cap - n, fmt, ap);
    va_end(ap);
    if (k > 0) n += (size_t)k < cap - n ? (size_t)k : cap - n - 1;
  }
};

using ull = unsigned long long;

}  // namespace

size_t replay_line_text(char *out, size_t cap, const ReplayCounters &c, u64 frame, int total) {
  char buf[1024];
  Text t{buf, sizeof buf, 0};
  buf[0] = 0;
  for (int r = 0; r < DR_N_; r++) {
    const u64 calls = total ? c.dr_tcalls[r] : c.dr_calls[r];
    const u64 waits = total ? c.dr_twaits[r] : c.dr_waits[r];
    const u64 ns = total ? c.dr_tns[r] : c.dr_ns[r];
    if (!calls && !waits) continue;
    t.add("%s %s %llu calls, %llu waited %.1f ms", t.n ? ";" : "", dr_name[r], (ull)calls, (ull)waits, (double)ns / 1e6);
  }
  if (c.ck_reads && t.n < 896)
    t.add("; check (run): %llu reads, %llu differ, %llu without a recorded write, %llu with the queue idle",
          (ull)c.ck_reads, (ull)c.ck_diff, (ull)c.ck_diff_unexplained, (ull)c.ck_diff_idle);
  if (c.hd_items && t.n <= 823)
    t.add("; held submissions (run): %llu, %llu reached empty, %llu let go after KZV_QUEUE_HOLD_MS, waited %.1f ms "
          "(%.2f at most); waits let go at presents %llu, at drains %llu",
          (ull)c.hd_items, (ull)c.hd_waited, (ull)c.hd_forced, (double)c.hd_ns / 1e6, (double)c.hd_max_ns / 1e6,
          (ull)c.hd_presents, (ull)c.hd_drains);
  const int k = snprintf(out, cap, "vk: replay queue %s frame %llu:%s", total ? "over the run to" : "at", (ull)frame,
                         t.n ? buf : " no waits");
  return k < 0 ? 0 : (size_t)k < cap ? (size_t)k : cap - 1;
}

void replay_log(u64 frame, int total) {
  char line[1200];
  replay_line_text(line, sizeof line, rs.c, frame, total);
  rt_log("%s", line);
  for (int r = 0; r < DR_N_; r++) rs.c.dr_calls[r] = rs.c.dr_waits[r] = rs.c.dr_ns[r] = 0;
}

void replay_log_final(void) {
  plat_mutex_lock(&rl);
  if (rs.r_started && !rs.final_logged) {
    rs.final_logged = 1;
    replay_log(rs.game_frames, 1);
  }
  plat_mutex_unlock(&rl);
}

void gfx_exit_log(void) { replay_log_final(); }
