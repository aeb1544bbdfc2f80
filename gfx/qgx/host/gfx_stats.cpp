/*
 * Holds the process-wide counters and copies them with one relaxed atomic load per field. Each
 * value is whole, but together they need not show one moment, since other threads may add between
 * loads.
 */
#include "gfx/qgx/host/gfx.h"

GfxStats gfx_counters;

GfxStats gfx_stats(void) {
  GfxStats s;
  s.frames = __atomic_load_n(&gfx_counters.frames, __ATOMIC_RELAXED);
  s.qgx_calls = __atomic_load_n(&gfx_counters.qgx_calls, __ATOMIC_RELAXED);
  s.qgx_distinct = __atomic_load_n(&gfx_counters.qgx_distinct, __ATOMIC_RELAXED);
  s.unimplemented = __atomic_load_n(&gfx_counters.unimplemented, __ATOMIC_RELAXED);
  s.validation_errors = __atomic_load_n(&gfx_counters.validation_errors, __ATOMIC_RELAXED);
  s.shader_failures = __atomic_load_n(&gfx_counters.shader_failures, __ATOMIC_RELAXED);
  s.draws_skipped = __atomic_load_n(&gfx_counters.draws_skipped, __ATOMIC_RELAXED);
  return s;
}
