// Stands in for the players' code until it exists: input starts keyboard only, with no pad.
#include <cstring>

#include "input/input_players.h"

PlatMutex input_lock;

int input_start_locked(void) { return 2; }

int input_main_pad_physical(uint8_t *pd) {
  memset(pd, 0, PAD_COUNT);
  return 0;
}

int input_cursor_allowed(void) { return 1; }
int input_keyboard_enabled(void) { return 1; }
SDL_Gamepad *input_slot_pad(int) { return nullptr; }
