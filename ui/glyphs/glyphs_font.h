// The TrueType bytes the icon labels are drawn with (the menu's Roboto Medium).
#pragma once

#include <cstddef>

// The font's bytes and their count; they stay valid for the whole process.
const unsigned char *glyphs_font_bytes(size_t *size);
