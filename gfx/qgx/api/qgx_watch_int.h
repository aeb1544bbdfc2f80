// Inside the write watch and the program notes: their shared state, the fault hook, the report
// formatter, and test hooks.
#pragma once

#include <atomic>
#include <cstddef>

#include "platform/plat_types.h"

// Limits of the report and note counters: past them the hook still lets writes through and
// nothing more is written.
constexpr u32 QGX2_WW_REPORTS = 4000;
constexpr u32 QGX2_GW_REPORTS = 20000;
constexpr u32 QGX2_GEN_NOTES = 16;
constexpr u32 QGX2_LABEL_NOTES = 64;

// The fault hook reads this on whichever thread faulted, so every field is a lock-free atomic.
// A range is published by storing its upper field (ww: state) last with release order.
struct Qgx2Watch {
  // -1 until the first present decides, then 1 (on) or 0 (off) for the rest of the run; -2 while
  // one present is deciding.
  std::atomic<int> state{-1};
  std::atomic<u64> ww_lo{0}, ww_hi{0};  // the write watch's range [ww_lo, ww_hi)
  std::atomic<u32> ww_logged{0};
  std::atomic<u32> ww_refused{0};  // presents whose protection change failed
  std::atomic<u64> gw_lo{0}, gw_hi{0};  // the generated-code window; gw_hi 0 until it starts
  std::atomic<u32> gw_logged{0};
  std::atomic<u32> started{0};  // attempts to start the generated-code watch
  std::atomic<u32> gen_seen{0}, label_seen{0};  // notes written
};
extern Qgx2Watch qgx2_watch;

// The write-fault hook of both watches (installed with plat_mem_watch_hook): a write at addr by
// the host instruction at rip. Inside a watched page it reports the write on standard error
// (first write per page and frame) and makes the page writable again: non-zero when that worked.
// 0 for any other address, so the fault goes on to the next handler.
int write_watch_fault(u64 addr, u64 rip);

// Starts the watch over the 32 MiB around code when KZV_GEN_WATCH asks for it; only the first
// call of the process does anything.
void qgx2_gen_watch_start(u64 code);

// A printf-like formatter that may run inside fault handling: no locks, no allocation, no
// locale. It knows %llu, %#llx (as printf writes them: "0" for zero, else "0x" and lower-case
// digits) and %%; any other '%' is copied as it stands. Writes at most cap - 1 characters and a
// terminating zero (nothing when cap is 0); text that does not fit is cut off. Returns the
// characters written, without the zero.
size_t qgx2_sigfmt(char *buf, size_t cap, const char *fmt, ...) __attribute__((format(printf, 3, 4)));

// ---- Test hooks ----

// Back to the process start: undecided, both watches off, counters 0. Protections and the
// installed hook are left as they are.
void qgx2_watch_reset(void);
