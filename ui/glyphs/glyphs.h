// The game's button sheet redrawn for the player's controller: the uploader hands every
// full-size upload to glyphs_apply, which recognises the sheet and paints the icons of the
// current bindings over its cells before the bytes reach the GPU.
#pragma once

#include <cstdint>

// Icon kinds: the console's own icons (the sheet as the game drew it), Xbox, PlayStation,
// keyboard and mouse.
enum : int { GLYPHS_VELTRIX = 0, GLYPHS_XBOX = 1, GLYPHS_PLAYSTATION = 2, GLYPHS_KEYBOARD = 3 };

// The icon kind to show now: KZV_BUTTON_ICONS, or with "auto" the device last used and the
// labels of player 1's pad.
int glyphs_kind(void);
// A value that changes whenever what the icons would show changes (kind or bindings).
uint32_t glyphs_generation(void);
// For an upload of level 0 of a texture: 1 when lin (1024 rows `row` bytes apart, the picture's
// top row last) holds the button sheet and has been redrawn, 0 otherwise (lin untouched).
int glyphs_apply(uint64_t addr, int format, uint32_t w, uint32_t h, uint8_t *lin, uint32_t row);
