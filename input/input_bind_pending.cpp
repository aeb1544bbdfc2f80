// Stands in for the players' start and pad reads and for the keyboard code until they exist:
// input starts with no pad and no key is ever held.
#include <cstring>

#include "input/input_bind.h"

PlatMutex input_lock;

int input_start_locked(void) { return 2; }

int input_main_pad_physical(uint8_t *pd) {
  memset(pd, 0, PAD_COUNT);
  return 0;
}

int ikb_focused(void) { return 0; }
int ikb_down(int) { return 0; }
int ikb_escape(void) { return 0; }
