// The sequence watch: follows the game's sequence nodes (menus, race set-up, the race) through
// the function-entry hook, logs them, holds scripted input while chosen nodes run, and starts the
// world clock at the until point, after which it may run scripted commands and end the run.
#pragma once

#include "platform/plat_types.h"

// Starts the watch (only when KZV_SEQ_WATCH is on or KZV_QUICK_RACE is not "off") after the
// modules are loaded.
void seqwatch_init(void);
// A present: the timed exit, the scripted commands and the nodes that stopped updating.
void seqwatch_frame(u64 frame);
// Microseconds since the until point; -1 before it.
i64 seqwatch_since_us(void);
// 1 when the watch has an until point to wait for, so that the world clock may start; 0 when the
// world clock stays at -1 for the whole run.
int seqwatch_until_set(void);
// 1 while a KZV_SEQ_EXIT deadline is set.
int seqwatch_window(void);
// 1 while a held node is active and no movie has ended since; the input script waits meanwhile.
int seqwatch_hold(void);
// 1 while the present count lies in an open probe window, else 0.
int seqwatch_probe(void);
// A video stream reached its end (the movie decoder, any thread); a held node lets go.
void seqwatch_movie_end(void);
// How many video streams have ended so far.
u64 seqwatch_movie_ends(void);
// Logs the active nodes ("ctl: seq ...").
void seqwatch_log_active(void);

// Told the name of every node entered (the input script's phases); set by the input side.
extern void (*seqwatch_phase_sink)(const char *node);
// Answers 1 while a graphics capture is being written; the timed exit waits meanwhile. Null
// while no capture recorder exists.
extern int (*seqwatch_cap_busy)(void);
