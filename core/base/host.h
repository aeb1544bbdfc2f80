// Services every component uses: the run configuration, the log and the fatal exit.
#pragma once

#include <cstdarg>

#include "platform/plat_types.h"

// The run configuration, filled during start-up and read-only afterwards.
struct RtConfig {
  const char *exefs;         // folder with the game's XEM modules and main.xdsc
  const char *romfs;         // romfs folder, or a .dpq or .zj package
  const char *profile;       // the active player's profile folder
  int boot;                  // 1 when the run ends by itself (--boot or a timed run)
  double seconds;            // timed-run length; 0 means none
  const char *shot;          // PNG path for the end-of-run screenshot, or null
  const char *gpu;           // back-end name from KZV_GPU, or null for the default
  const char *profile_base;  // the profile folder as given, before player selection
};

RtConfig *rt_config(void);

// Trace items of KZV_TRACE.
enum : u32 {
  RT_TRACE_SVC = 0x1,
  RT_TRACE_HOSTCALL = 0x2,
  RT_TRACE_FS = 0x8,
  RT_TRACE_GFX = 0x10,
  RT_TRACE_PERF = 0x20,
  RT_TRACE_SCHED = 0x40,
  RT_TRACE_AUDIO = 0x80,
  RT_TRACE_PRESENT = 0x100,
  RT_TRACE_DRAW = 0x200,
  RT_TRACE_ALL = 0xFFFFFFFFu,
};
extern u32 rt_trace;

#define RT_PRINTF(f, a) __attribute__((format(printf, f, a)))

// One "[host] " line with a line end.
void rt_log(const char *fmt, ...) RT_PRINTF(1, 2);
// The formatted text unchanged: no prefix, no line end.
void rt_logf(const char *fmt, ...) RT_PRINTF(1, 2);
void rt_vlogf(const char *fmt, va_list ap);
void rt_log_raw(const char *p, size_t n);
const char *rt_log_path(void);
[[noreturn]] void rt_fatal(const char *fmt, ...) RT_PRINTF(1, 2);
// Writes the formatted cause of a refusal into cause (cap bytes, cut to fit) and returns 0, so
// that a checker can refuse in one statement: return rt_cause(cause, cap, "...", ...).
int rt_cause(char *cause, size_t cap, const char *fmt, ...) RT_PRINTF(3, 4);
// Adds a function that rt_fatal calls last, before the process ends (up to 8, in the order
// added): components above the log that must let go of outside resources register here.
void rt_on_fatal(void (*fn)(void));
// Adds a function that a normal end of the program runs before it exits (up to 8, in the order
// added): components that hold user files open finish them here.
void rt_on_exit(void (*fn)(void));
// Runs the functions added by rt_on_exit, once per process however many threads end it; the
// normal ends (the game's ExitProcess, the end of a timed run) call it before their last flush.
void rt_exit_run(void);

// Opens the log file after the command line is read; mode is the mode word or null.
void log_open(const char *mode);

// The program's version text.
extern const char rt_port_version[];
