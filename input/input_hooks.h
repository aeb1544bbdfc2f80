// What input asks of neighbours that start it or that it reports to: one record, set at start,
// with inert defaults. Tests replace it.
#pragma once

#include <cstdint>

struct InputHooks {
  int (*menu_is_open)(void);       // the in-game menu is open
  void (*menu_toggle)(void);       // the menu chord or the touchpad was pressed
  void (*menu_perf_cycle)(void);   // the overlay chord was pressed
  int (*seqwatch_hold)(void);      // the phase watcher holds scripts back
  uint64_t (*ticks)(void);         // 60 Hz game ticks
  int64_t (*world_us)(void);       // world-clock microseconds, negative before it starts
  uint64_t (*frames)(void);        // frames presented
  void (*reflex_input)(void);      // marks the input sample for latency tracking
};

// The record in use (never null).
const InputHooks *input_hooks(void);
// Replaces the record; null restores the defaults. Unset entries take their defaults.
void input_hooks_set(const InputHooks *h);
