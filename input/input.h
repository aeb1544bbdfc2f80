// Input: what the rest of the runtime asks of the keyboard and controllers.
#pragma once

// The hotkeys of the hacks: F5, F6 and F7.
enum : int { HACK_KEY_TURBO = 0, HACK_KEY_FREEZE = 1, HACK_KEY_STEP = 2 };

// 1 when the game window has keyboard focus, keyboard input is enabled and the hotkey is held.
int input_hack_key(int which);
