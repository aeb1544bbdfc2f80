// What the parts of --probe-gfx-abi share, and its test hooks.
#pragma once

#include <cstddef>

// One row of the size table: the front end's record and the game's object whose storage holds it.
struct Fit {
  const char *host;  // the record's name
  const char *qgx;   // the API type the game allocates
  size_t size;       // bytes of the record
  size_t reserved;   // bytes the API type reserves
};

// What the size checks found: the rows that fit and the first row with the least spare bytes.
struct FitSummary {
  int fit;
  const char *tightest;
  size_t spare;
};

// The probe's counters: every check adds one to checks, a failed one to failures.
struct GfxAbiCounters {
  int checks;
  int failures;
};

// One check: counts it, and when ok is false prints the failure line and counts the failure.
bool gfx_abi_check(GfxAbiCounters *n, bool ok, const char *fmt, ...) __attribute__((format(printf, 3, 4)));

// One check a row, in order: a row whose record is larger than its storage fails.
FitSummary gfx_abi_check_fits(const Fit *rows, int nrows, GfxAbiCounters *n);

// The write-watch, freeze and thaw sequence over guest memory; one check a step. Leaves the heap
// at size 0 and the alias mapping released.
void gfx_abi_check_write_watch(GfxAbiCounters *n);
