// Hooks that the front end calls and other components replace at start through their setters.
// Until one is set, the front end's default runs. A setter given null restores the default.
#pragma once

#include "gfx/qgx/api/qgx_obj.h"

// Submits made so far (the submit entry raises it once per submit).
u64 qgx_submit_count(void);
// Raises the submit count by one; the new count.
u64 qgx_submit_count_raise(void);

// 1 when the back end replays submissions on its own thread (the front end then takes the
// asynchronous submit path), 0 when it replays them on the submitting thread. Default 0.
int gfx_replay_async(void);
void gfx_set_replay_async(int (*fn)(void));

// The submit count up to which the back end has finished replaying: a released recording copy,
// clone or stream block is freed only once this has reached its last use. Default
// qgx_submit_count(): everything submitted counts as replayed.
u64 gfx_replayed_submits(void);
void gfx_set_replayed_submits(u64 (*fn)(void));

// The submit entry marks the stretch from the start of a submit's preparation to the return of
// the back end's submit, in which the submit reads its recording copies on the submitting thread
// (a back end that replays there replays them then). A release of copies counts no submit of that
// stretch as replayed, whatever the back end's count says: qgx_replayed_cap(r) is r, or the submit
// count before the stretch began when that is smaller.
void qgx_submit_handover_begin(void);
void qgx_submit_handover_end(void);
u64 qgx_replayed_cap(u64 replayed);

// The game flushed [offset, offset + size) of the pool's CPU-written memory. Default nothing.
void qgx_pool_flushed(pool_t *pool, u64 offset, u64 size);
void qgx_set_pool_flushed(void (*fn)(pool_t *pool, u64 offset, u64 size));

// Prepares the n streams of a submit in place before the back end runs them on the submitting
// thread. Default nothing.
void qgx_submit_prepare(const u64 *handles, int n);
void qgx_set_submit_prepare(void (*fn)(const u64 *handles, int n));

// Prepares the n streams of a submit for a back end that replays them later on its own thread;
// writes into out the n stream addresses the back end is to replay. Default: copies the handles.
void qgx_submit_prepare_async(const u64 *handles, u64 *out, int n);
void qgx_set_submit_prepare_async(void (*fn)(const u64 *handles, u64 *out, int n));

// The CPU has written the event word at val. Default nothing.
void qgx_event_cpu_signal(u32 *val);
void qgx_set_event_cpu_signal(void (*fn)(u32 *val));

// Puts the front end's own submission preparation and queue ordering in place of the three
// defaults above. Called once at start, before the first submit, by the program and by every self
// test that submits; calling it again changes nothing.
void qgx_hooks_install(void);
