// Capture of the next key or pad button for the bindings page.
#include <cstring>

#include "input/input_bind.h"
#include "input/input_bind_int.h"
#include "input/input_kbd.h"

namespace {

InputCaptureState capture_state GUARDED_BY(input_lock);

}  // namespace

int input_capture_step(InputCaptureState *s, int reset, const uint8_t *keys, int esc,
                       const uint8_t *pads, int *id) {
  int r = INPUT_CAPTURE_NONE;
  if (!reset) {
    if (esc && !s->prev_esc) {
      r = INPUT_CAPTURE_CANCEL;
    } else {
      for (int k = 1; k < INPUT_KEY_COUNT && r == INPUT_CAPTURE_NONE; k++)
        if (keys[k] && !s->prev_k[k]) r = INPUT_CAPTURE_KEY, *id = k;
      for (int p = 1; p < PAD_COUNT && r == INPUT_CAPTURE_NONE; p++)
        if (pads[p] && !s->prev_p[p]) r = INPUT_CAPTURE_PAD, *id = p;
    }
  }
  for (int k = 0; k < INPUT_KEY_COUNT; k++) s->prev_k[k] = keys[k] ? 1 : 0;
  for (int p = 0; p < PAD_COUNT; p++) s->prev_p[p] = pads[p] ? 1 : 0;
  s->prev_esc = esc ? 1 : 0;
  return r;
}

int input_capture(int reset, int *id) {
  // Keys count only while the window has focus, whatever the keyboard setting says: the page
  // is being used with this keyboard.
  uint8_t keys[INPUT_KEY_COUNT] = {};
  int esc = 0;
  if (ikb_foreground()) {
    for (int k = 1; k < INPUT_KEY_COUNT; k++) keys[k] = ikb_down(k) ? 1 : 0;
    esc = ikb_escape();
  }
  uint8_t pads[PAD_COUNT] = {};
  plat_mutex_lock(&input_lock);
  if (input_start_locked() == 1) input_main_pad_physical(pads);
  int r = input_capture_step(&capture_state, reset, keys, esc, pads, id);
  plat_mutex_unlock(&input_lock);
  return r;
}
