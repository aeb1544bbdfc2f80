// What the files of the replay's walk share, and the seams its tests use. Not for other folders.
#pragma once

#include <cstdio>

#include "gfx/vk/exec/vk_exec.h"

// ---- Replay-wide state (the "vk replay" thread only) ----

// The replay thread's own state; lives for the process, set up on the first submission.
extern VkExec X;

// This thread's position and recording.
extern thread_local u64 x_pos;            // ops dispatched in the current submission or chunk
extern thread_local VkExec *x_here_ex;    // the replay thread's state while a submission is recorded
extern thread_local int op_hit;           // timing slot of the op being timed (OPX_HIT, OPX_CAP), else 0

// ---- Records ----

// The smallest record an op's payload fits in (fixed payloads); for the ops whose records carry
// a count or size, the smallest record that holds their header fields.
u32 exec_min_record(u32 op);
// 1 when the record at h is whole: size at least 8, a multiple of 8, a known op, and its payload
// (for the variable records: the count or size it holds, within its array bound) inside it.
int exec_record_ok(const op_hdr *h);
// Ends the process with the corrupt-record line unless exec_record_ok.
void exec_record_check(const op_hdr *h);

// ---- The walk ----

// Replays one stream from h; depth 0 at the top.
void walk(VkExec *ex, const op_hdr *h, int depth);
// SET_RT: a payload other than the current one ends the pass and is taken.
void set_rt(VkExec *ex, const p_set_rt *p);
// DRAW_MESH may be drawn (decided once).
int mesh_on(void);
// Tests: the decision taken as on (1) or off (0) instead of from the device; -1 decides again.
void mesh_on_test_set(int on);

// ---- Queues ----

// Op QUEUE: barrier, then queue_swap.
void queue_switch(VkExec *ex, u64 id);
// Saves the state of the queue in force into its slot and restores that of queue id (when it has
// one); the part of queue_switch that records nothing.
void queue_swap(VkExec *ex, u64 id);
// A new submission: no slots, queue 0 in force.
void queue_reset(void);
// The queue in force (tests).
u64 queue_current(void);

// ---- Splitting ----

// After every drawing op.
void maybe_split(VkExec *ex);
// 1 when a drawing op now ends the part (counts it; reads the settings on first use).
int split_due(VkExec *ex);
// A new submission's first part.
void split_part_begin(VkExec *ex);
// The value of recorded when the current part began.
i32 split_part_start(void);
// Statistics since the last perf line: submissions, extra parts, splits inside a pass.
extern u64 n_subs, n_parts, n_in_pass;
// Tests: settings are read again at the next check; the clock the part ages are taken from.
void split_settings_forget(void);
extern u64 (*split_clock)(void);

// ---- Op timing ----

// -1 until read: the "draw" trace item.
extern int op_timing;
extern u64 op_sub;  // submissions recorded since start
// Op-dump file (KZV_OP_DUMP), null when none.
extern FILE *op_dump;
// Reads op_timing (and opens the dump file) on first use.
void op_timing_init(void);
u64 op_ticks(void);
void op_time_add(int slot, u64 ticks);

// ---- Submission log ----

// Appends one entry when the log was on at the start of the recording.
void sublog_note(int was_on, u64 t0_ns, u64 end_ns, u32 draws);
int sublog_active(void);

// ---- Frames ----

// Entries of the frame-written list (tests).
int frame_written_count(void);
