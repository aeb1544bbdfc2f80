// Internals of the Vulkan back end shared by its files, and the hooks its tests use.
#pragma once

#include <atomic>
#include <cstddef>

#include "gfx/vk/device/vk_hooks.h"
#include "gfx/vk/replay/vk_backend.h"
#include "platform/plat_thread.h"

struct tex_t;

// The "vulkan" table (registered by vk_backend_install).
extern const GfxBackend vk_table;

enum ReplayKind { RI_SUBMIT = 0, RI_PRESENT = 1, RI_RELEASE = 2, RI_TEXREG = 3, RI_SAMPREG = 4 };
constexpr int RQ_CAP = 8192;
// Every statistics line is a multiple of this many game frames.
constexpr u64 REPLAY_LINE_FRAMES = 1800;

// A submission whose command handles arrive later (held by the front end's queue ordering).
// Allocated zeroed at submit_held, filled by held_fill under rl, freed by the replay thread.
struct Held {
  int ready;  // set last
  int n;
  u64 *h;
  u64 submit_no;
};

// One entry of the replay ring.
struct ReplayItem {
  int kind;  // ReplayKind
  int n;     // command handles (submit)
  int has_crop;
  int crop[4];
  u64 value;      // timeline value reserved at enqueue (submit, present), else 0
  u64 submit_no;  // the front end's submit count when the game submitted
  u64 at;         // present: requested display time
  u64 queued;     // present: when the game presented
  u64 *h;         // submit: heap copy of the handles, owned by the item
  Held *held;     // submit: the held record, or null
  const tex_t *tex;  // present, release and register: a heap copy of the game's record
  void *reg;         // texture register: view copy (or null); sampler: parameter copy
  int id;            // texture or sampler slot
  u32 reg_at;        // registration serial at enqueue (KZV_REG_LATE only)
};

// Counters of the statistics line; per drain reason the interval and the run totals.
struct ReplayCounters {
  u64 dr_calls[DR_N_], dr_waits[DR_N_], dr_ns[DR_N_];
  u64 dr_tcalls[DR_N_], dr_twaits[DR_N_], dr_tns[DR_N_];
  u64 ck_reads, ck_diff, ck_diff_unexplained, ck_diff_idle;
  u64 hd_items, hd_waited, hd_forced, hd_ns, hd_max_ns, hd_presents, hd_drains;
};

// Everything the replay lock guards.
struct ReplayState {
  ReplayItem rq[RQ_CAP];
  int rq_head, rq_n;
  int r_busy;     // the replay thread holds a popped item
  int r_started;  // the replay thread was started
  u64 r_submit_done, r_presents_queued, r_presents_done;
  u64 game_frames;  // presents of the game with the asynchronous replay
  int final_logged;  // the line over the run was written
  ReplayCounters c;
};

extern PlatMutex rl;
extern PlatCond rcv;
extern ReplayState rs GUARDED_BY(rl);

// The names of the drain reasons, in the order of VkDrainReason.
extern const char *const dr_name[DR_N_];

// 1 when the submissions run on the replay thread (the Vulkan back end with KZV_REPLAY_ASYNC on).
int replay_on(void);
// Puts the item into the ring (starting the replay thread first) and returns its reserved value.
u64 replay_enqueue(const ReplayItem &item) EXCLUDES(rl);
// Counts a call of the reason, and optionally a wait of ns.
void replay_count_call(int reason) REQUIRES(rl);
void replay_count_wait(int reason, u64 ns) REQUIRES(rl);
// Writes the statistics line (interval, or run totals with total) and resets the interval.
void replay_log(u64 frame, int total) REQUIRES(rl);
// The final line over the run, once, when the replay thread ran.
void replay_log_final(void) EXCLUDES(rl);
// Formats the line into out (at most cap bytes with the terminator); its length.
size_t replay_line_text(char *out, size_t cap, const ReplayCounters &c, u64 frame, int total);

// Submits on the calling thread after the present thread is idle; the submission's value.
u64 submit_sync(const u64 *handles, int n);
// The present of one picture on the replay thread (or the game's, synchronously).
void present_image(const tex_t *tex, const int *crop, u64 at, u64 queued, u64 frame, u64 value);
// The replay thread's processor placement at a replayed present (knob REPLAY_CORE).
void replay_core_place(void);
// Reads the texels again after a full drain and compares (KZV_REPLAY_CHECK).
int replay_check_on(void);
void replay_check(tex_t *tex, const view_t *view, const QGXcopyRegion *region, const void *dst, i64 row,
                  i64 image, u64 writer, int queue_busy);

// Give the calling guest thread's virtual core up around a wait and take it back (the kernel's
// kern_core_away / kern_core_back; tests put a fake core in their place).
extern std::atomic<int (*)(void)> replay_core_away;
extern std::atomic<void (*)(int *)> replay_core_back;
// Lets the front end's held queue work go (gfx_held_force; tests replace it).
extern std::atomic<int (*)(void)> replay_held_force;
int replay_force_held(void) EXCLUDES(rl);

// ---- test hooks

// Forgets every setting read once and zeroes the counters; the ring must be idle.
void vk_replay_test_reset(void) EXCLUDES(rl);
// 1 once the replay thread was started.
int vk_replay_thread_started(void) EXCLUDES(rl);
// A copy of the counters (run totals and the interval).
ReplayCounters vk_replay_counters(void) EXCLUDES(rl);
// Presents of the game and whether the present thread was started.
u64 vk_replay_be_presents(void);
int vk_present_thread_started(void);
// The parts of that reset kept by the other files: the present side (format seen last, skip
// log count), the table (KZV_REG_QUEUED), the replay setting (KZV_REPLAY_ASYNC), the check.
void vk_present_test_reset(void);
void vk_be_table_test_reset(void);
void vk_replay_async_test_reset(void);
void vk_replay_check_test_reset(void);
