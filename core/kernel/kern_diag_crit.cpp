// The scheduling-event recorder (KZV_CRIT): state changes, wakes and frames over a window of
// frames or world seconds, written once at the end of the window as one file.
#include <cstring>

#include "core/base/cfg.h"
#include "core/base/host.h"
#include "core/patch/frame_step.h"
#include "core/kernel/kern_diag.h"
#include "core/kernel/kern_diag_int.h"
#include "core/kernel/kern_int.h"

// Records scheduling events from many threads into one buffer and writes it out when the window
// closes. The per-frame hook drives crit_frame through the states unread, waiting, recording and
// done, and configure allocates the buffer on the first call if the window is valid. While
// g_crit_on is set, crit_add claims slots through an atomic counter. finish stops the adders,
// places header and thread rows in front of the events and writes everything at once.
std::atomic<int> g_crit_on;

namespace {

// The buffer holds the file's header and thread rows right before the events, so the finished
// recording is one contiguous write: the rows are placed backwards from the events.
constexpr u64 CRIT_ROWS_ROOM = CRIT_HEADER + (u64)KERN_HANDLES * sizeof(CritThreadRow);
// Header and rows take 12 + 16n bytes, so rounding adds 4 and the events start at a multiple of 16
// within the buffer.
constexpr u64 CRIT_EV_OFF = (CRIT_ROWS_ROOM + 15) & ~15ull;

enum { CW_UNREAD, CW_WAITING, CW_RECORDING, CW_DONE };

// Read and changed only by the per-frame hook's thread, except the atomics.
int s_state = CW_UNREAD;
CritWindow s_win;
u64 s_first;
u32 s_cap = CRIT_MAX_EVENTS;
u8 *s_buf;
CritEv *g_crit;
std::atomic<u32> g_crit_n;
// Adders inside crit_add: the end of the recording waits for them before it reads the buffer.
std::atomic<int> g_crit_busy;

void configure(void) {
  // Set first, so that each early return below leaves the recorder off and the setting is not
  // parsed again on the next frame.
  s_state = CW_DONE;
  const char *v = cfg_get("KZV_CRIT");
  if (!v || !*v) return;
  const char *why = nullptr;
  CritWindow w;
  if (!crit_window_parse(v, &w, &why)) {
    rt_log("crit: KZV_CRIT \"%s\" is not a recording window (%s); nothing is recorded", v, why);
    return;
  }
  s_buf = static_cast<u8 *>(plat_mem_alloc(CRIT_EV_OFF + (u64)s_cap * sizeof(CritEv)));
  if (!s_buf) {
    rt_log("crit: no memory for the recording buffer; nothing is recorded");
    return;
  }
  g_crit = reinterpret_cast<CritEv *>(s_buf + CRIT_EV_OFF);
  g_crit_n.store(0);
  s_win = w;
  s_state = CW_WAITING;
  if (w.world)
    rt_log("crit: recording world seconds %g-%g", w.wlo, w.whi);
  else
    rt_log("crit: recording frames %llu-%llu", (unsigned long long)w.lo, (unsigned long long)w.hi);
}

void finish(u64 last) {
  // The flag goes down before the wait on g_crit_busy. An adder raises the busy count before it
  // tests the flag, so it is either waited for here or sees the flag down and writes nothing.
  g_crit_on.store(0);
  while (g_crit_busy.load() != 0) plat_yield();
  s_state = CW_DONE;
  u32 used = g_crit_n.load();
  bool full = used >= s_cap;
  // Adders that find the buffer full raise the counter past the cap for a moment, so the count is
  // limited here.
  u32 n = full ? s_cap : used;

  RtThread *render = tcur();
  u32 rows = 0;
  u8 *row_end = s_buf + CRIT_EV_OFF;
  plat_mutex_lock(&G);
  for (RtThread *t = g_all; t; t = t->all) ++rows;
  if (rows > KERN_HANDLES) rows = KERN_HANDLES;
  // The rows end exactly where the events begin. With 3 rows they start 48 bytes before the events
  // and the header 60 bytes before, leaving no gap in the written range.
  u8 *at = row_end - (u64)rows * sizeof(CritThreadRow);
  u32 i = 0;
  for (RtThread *t = g_all; t && i < rows; t = t->all, ++i) {
    CritThreadRow r{t->handle, (u32)t->prio,
                    (t == render ? CRIT_ROW_RENDER : 0u) | (t->is_main ? CRIT_ROW_MAIN : 0u), t->tid};
    memcpy(at + (u64)i * sizeof r, &r, sizeof r);
  }
  plat_mutex_unlock(&G);
  u8 *head = at - CRIT_HEADER;
  memcpy(head, "CRIT", 4);
  memcpy(head + 4, &rows, 4);
  memcpy(head + 8, &n, 4);

  const char *out = cfg_get("KZV_CRIT_OUT");
  if (!out || !*out) out = "crit.bin";
  u64 bytes = (u64)(row_end - head) + (u64)n * sizeof(CritEv);
  if (!plat_file_write(out, head, bytes)) {
    rt_log("crit: cannot write %s", out);
    return;
  }
  rt_log("crit: %u events, %u threads, frames %llu-%llu%s", n, rows, (unsigned long long)s_first,
         (unsigned long long)last, full ? " (buffer full: the last frames are incomplete)" : "");
}

}  // namespace

void crit_add(int kind, u32 a, u32 b, int st, u64 obj, u64 ts) {
  // Has to come before the flag test; the other way round, finish could see no adders and read the
  // buffer while a record is still being written.
  g_crit_busy.fetch_add(1);
  if (g_crit_on.load()) {
    u32 i = g_crit_n.fetch_add(1, std::memory_order_relaxed);
    // Storing the cap back keeps the 32-bit counter from climbing until it wraps to 0 and hands
    // out used slots again.
    if (i >= s_cap)
      g_crit_n.store(s_cap, std::memory_order_relaxed);
    else
      g_crit[i] = CritEv{ts, obj, a, b, (u16)kind, (u16)st, 0};
  }
  // Release order makes the finished record visible to finish once it reads a count of zero.
  g_crit_busy.fetch_sub(1, std::memory_order_release);
}

void crit_test_reset(u32 cap) {
  g_crit_on.store(0);
  s_state = CW_UNREAD;
  s_cap = cap && cap < CRIT_MAX_EVENTS ? cap : CRIT_MAX_EVENTS;
  s_buf = nullptr;
  g_crit = nullptr;
  g_crit_n.store(0);
}

bool crit_test_allocated(void) { return s_buf != nullptr; }

static void crit_frame(u64 frame) {
  if (s_state == CW_UNREAD) configure();
  if (s_state == CW_DONE) return;
  bool last;
  if (s_win.world) {
    i64 us = frame_step_world_us();
    if (s_state == CW_WAITING) {
      if (us < 0 || (double)us < s_win.wlo * 1e6) return;
    }
    // A negative time neither starts nor ends a recording. For w10-20 it starts at the first frame
    // at or past 10000000 us and ends with the first one beyond 20000000 us.
    last = us >= 0 && (double)us > s_win.whi * 1e6;
  } else {
    if (s_state == CW_WAITING) {
      if (frame < s_win.lo) return;
      if (frame > s_win.hi) {
        rt_log("crit: frames %llu-%llu passed before the first report; nothing is recorded",
               (unsigned long long)s_win.lo, (unsigned long long)s_win.hi);
        s_state = CW_DONE;
        return;
      }
    }
    // Uses >= so that the recording still ends if the report for frame hi itself is skipped.
    last = frame >= s_win.hi;
  }
  if (s_state == CW_WAITING) {
    s_state = CW_RECORDING;
    s_first = frame;
    // Turned on before the crit_add below, so the first frame's own record is kept.
    g_crit_on.store(1);
  }
  RtThread *me = tcur();
  crit_add(CRIT_FRAME, me ? me->handle : 0, 0, 0, frame, kern_now_ns());
  // Comes after the frame record, so the closing frame is in the file as well.
  if (last) finish(frame);
}

void kern_sched_report(u64 frame) {
  crit_frame(frame);
  sched_report_frame(frame);
}
