// Test hooks of the bindings.
#pragma once

#include <cstdint>

#include "input/input_bind.h"
#include "input/input_log.h"

// Every log line of the bindings (without the "[host] " prefix) also goes to `sink` while one
// is set; null removes it.
typedef InputLogSink InputBindLogSink;
void input_bind_test_log(InputBindLogSink sink, void *ctx);

// The capture's memory of the previous call.
struct InputCaptureState {
  uint8_t prev_k[INPUT_KEY_COUNT];
  uint8_t prev_p[PAD_COUNT];
  int prev_esc;
};
// One capture step over sampled keys (96), Escape and pad buttons (PAD_COUNT).
int input_capture_step(InputCaptureState *s, int reset, const uint8_t *keys, int esc,
                       const uint8_t *pads, int *id);

// Forgets which binding settings were applied, so the next refresh reads them all again.
void binds_test_forget(void) EXCLUDES(input_lock);

// Used by the binding files: one log line (through rt_log and the test sink), and a copy of
// outside text that is safe to put into a log line (control bytes as \xNN, cut to fit `n`).
void input_bind_log(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
const char *input_bind_shown(const char *text, char *out, size_t n);
