// The replay's parts: texture pins and the pictures of presents.
#pragma once

#include "gfx/cap/cap.h"

// The one heap copy of a texture record per serial, kept for the rest of the process: the first
// copy of a serial is returned for every later record with that serial.
tex_t *cap_pin(const tex_t *t);
// Saves the presented texture (8-bit RGBA and BGRA only; others are logged and skipped) as an
// RGBA PNG with every alpha byte 255, read back through the back end's read_texels.
void cap_save_png(const GfxBackend *be, tex_t *t, const char *path);
