// Inside the scheduling diagnostics: the scheduling-event recorder, its file layout and the
// parsing of its window. Test hooks live here too.
#pragma once

#include <atomic>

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

// ---- test hooks

// Forgets the window and the recording so that the next kern_sched_report reads KZV_CRIT again,
// with room for cap records (CRIT_MAX_EVENTS at most) instead of the full buffer.
void crit_test_reset(u32 cap);
// Whether the recording buffer was allocated.
bool crit_test_allocated(void);
