// Debugging aids that find who writes guest memory, and notes on shader programs the game makes
// while it runs. All are off unless their settings ask for them.
#pragma once

#include "platform/plat_types.h"

struct Cpu;
struct QGXshaderData;
struct prog_t;

// After every present: decides the write watch once, then makes the watched range read-only
// again so the next frame's first write into each page is reported.
void qgx2_write_watch_arm(void);

// Notes the first generated stage among n stages (a log line with the guest thread's backtrace),
// and may start the watch over the memory around its code.
void qgx2_note_generated(const Cpu *c, int n, const QGXshaderData *sd);

// Notes the first generated stage of a program that receives a debug label.
void qgx2_note_label(const prog_t *prog, const char *label);
