// Inside the scheduling diagnostics: the scheduling-event recorder, its file layout and the
// parsing of its window. Test hooks live here too.
#pragma once

#include <atomic>

#include "core/kernel/kern_int.h"
#include "platform/plat_types.h"

// Record kinds.
enum : u16 { CRIT_STATE = 0, CRIT_WAKE = 1, CRIT_FRAME = 2 };

// One scheduling event, 32 bytes, as the recording file stores it (little-endian host layout).
struct CritEv {
  u64 ts;   // kern_now_ns
  u64 obj;  // waited object (state), woken thread's object (wake), frame number (frame)
  u32 a;    // thread handle (state, wake: the woken thread; frame: the render thread or 0)
  u32 b;    // waker handle (state, wake), 0 (frame)
  u16 kind;
  u16 st;   // the state entered (state records), else 0
  u32 pad;  // 0
};
static_assert(sizeof(CritEv) == 32, "the recording file's records are 32 bytes");

// One thread row of the recording file, after the 12-byte header "CRIT", u32 thread count,
// u32 event count; the events follow the rows.
struct CritThreadRow {
  u32 handle, prio;
  u32 flags;  // CRIT_ROW_RENDER, CRIT_ROW_MAIN
  u32 tid;    // operating-system thread id
};
static_assert(sizeof(CritThreadRow) == 16, "thread rows are 16 bytes");
enum : u32 { CRIT_ROW_MAIN = 1, CRIT_ROW_RENDER = 2 };

constexpr u32 CRIT_MAX_EVENTS = 0x400000;  // 128 MiB of records
constexpr u32 CRIT_HEADER = 12;

// A recording window: frames lo..hi, or world seconds wlo..whi when world is set.
struct CritWindow {
  int world;
  u64 lo, hi;
  double wlo, whi;
};

// Parses a KZV_CRIT value: "FIRST-LAST" frames with FIRST < LAST, or "wSTART-END" world seconds
// with 0 <= START < END. Strict: digits only where numbers stand, nothing after the last one.
// False with *why set to the cause for anything else; allocates nothing either way.
bool crit_window_parse(const char *s, CritWindow *w, const char **why);

// Recording now (set only inside the window). Tested by the kernel paths before crit_add.
extern std::atomic<int> g_crit_on;
// Appends one record (lock-free); dropped when the buffer is full or recording has ended.
void crit_add(int kind, u32 a, u32 b, int st, u64 obj, u64 ts);

// ---- state accounting and its report (G held)

// Time in one kind of wait on one object, for the render and the main thread.
struct WaitRec {
  int st;
  u32 waker;
  u64 obj, ns;
};
constexpr int WAIT_ROWS = 32;
extern WaitRec g_rw[WAIT_ROWS] GUARDED_BY(G);  // the render thread's
extern WaitRec g_mw[WAIT_ROWS] GUARDED_BY(G);  // the main thread's
// The guest thread that calls the per-frame hook (null: none yet, or a host thread).
extern RtThread *g_render GUARDED_BY(G);
// Closes t's current state interval at now and enters st.
void acct_close(RtThread *t, int st, u64 now);

// Counters of the report, cleared by each report.
extern u64 g_pre_req GUARDED_BY(G);    // yield requests to owners
extern u64 g_pre_n GUARDED_BY(G);      // requests that ended with the core released
extern u64 g_pre_ns GUARDED_BY(G);     // request-to-release time of those
extern u64 g_pre_max GUARDED_BY(G);
extern u64 g_pre_stale GUARDED_BY(G);  // requests found stale at the checkpoint
extern u64 g_sync_calls GUARDED_BY(G);
extern u64 g_sync_blocks GUARDED_BY(G);

// An owner was asked to yield its core (scheduling trace on). Called from the core queue's
// yield requests, which run under G without saying so to the lock analysis.
void pre_requested(RtThread *o);
// t gives its core up: books a release that answered a request.
void pre_released(RtThread *t) REQUIRES(G);

// The 120-frame report part of kern_sched_report.
void sched_report_frame(u64 frame);

// ---- core-wait diagnostics (KZV_CORE_DIAG, decided once; G held unless noted)

// Wait classes: the owner asked to yield ran game code, was in host code; no owner of a worse
// priority on an allowed core; a worse owner exists but none was left to ask.
enum : int { DG_GAME = 0, DG_HOST = 1, DG_EQ = 2, DG_NOCORE = 3, DG_N = 4 };
constexpr int DG_BUCKETS = 8;
constexpr int DG_OWNERS = 32;
constexpr u64 DG_SAMPLE_NS = 2000000;
const char *dg_name(int cls);
// The histogram bucket of a wait of ns (0: below 50 us ... 7: 16 ms and more).
int dg_bucket(u64 ns);

// On when > 0; the only test on the kernel paths while off. Any lock state.
extern std::atomic<int> g_diag;
inline bool dg_on(void) { return g_diag.load(std::memory_order_relaxed) > 0; }
// Reads KZV_CORE_DIAG once (from the virtual cores' decision); any lock state.
void diag_init(void);
// A core wait starts (t queued, before the yield requests) ...
void dg_wait_start(RtThread *t) REQUIRES(G);
// ... and, after them, takes its first class; worse_owner: an allowed core's owner has a greater
// priority number than t.
int dg_class0(const RtThread *t, bool worse_owner) REQUIRES(G);
// Whether the wait loop should still wake up to sample the owner.
bool dg_wants_sample(const RtThread *t) REQUIRES(G);
// One sample of the owner t waits for (at most 600 in all); releases G to log.
void dg_sample(RtThread *t) REQUIRES(G);
// Books the finished wait of t, which now holds a core; releases G to log.
void dg_done(RtThread *t) REQUIRES(G);
// An owner is asked to yield (from the core queue's yield requests).
void dg_kicked(RtThread *o);
// t gives its core up: its request timing moves to the release record ...
void dg_put(RtThread *t) REQUIRES(G);
// ... which the thread granted the core takes.
void dg_grant(RtThread *t) REQUIRES(G);
// A yield request found stale: forgets its timing.
void dg_unkick(RtThread *t) REQUIRES(G);
// t stopped at a checkpoint or an interrupt: where its guest code stood.
void dg_where(RtThread *t) REQUIRES(G);

// Test hook: forgets the decision, the window, the counters and the log caps.
void dg_test_reset(void);
// Test hook: the current window's wait ns and wait count per class.
void dg_test_window(u64 ns[DG_N], u64 n[DG_N]);
// Test hook: how many owner samples were taken since the last reset.
int dg_test_samples(void);

// ---- test hooks

// Forgets the window and the recording so that the next kern_sched_report reads KZV_CRIT again,
// with room for cap records (CRIT_MAX_EVENTS at most) instead of the full buffer.
void crit_test_reset(u32 cap);
// Whether the recording buffer was allocated.
bool crit_test_allocated(void);
// Forgets the reports so far: the next kern_sched_report only resets the counters.
void sched_test_reset(void);
