// Input scripts and recordings: timed presses that drive the game, and the recorder of what
// player 0 pressed, in the same line format.
#pragma once

#include <cstdint>

#include "input/input_bind.h"

// Adds the player's active script presses to a read.
void script_apply(uint64_t *b, int32_t *sl, int32_t *sr, int player);
// A named game phase began.
void input_script_phase(const char *node);
// One untimed line from the control pipe, counted from the next tick; 0 when refused.
int input_script_inject(const char *text);
// Feeds the recorder with player 0's read (the player-0 merge holds the input lock).
void rec_apply(uint64_t b, const int32_t *sl, const int32_t *sr) REQUIRES(input_lock);
