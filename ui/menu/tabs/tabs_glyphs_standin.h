// Stand-in for the button glyphs' decision until it lands in this tree.
#pragma once

// The glyph kind in use (0 veltrix, 1 xbox, 2 playstation, 3 keyboard).
int glyphs_kind(void);
