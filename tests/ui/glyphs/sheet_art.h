// A stand-in for the game's button sheet: 1024 x 1024 RGBA8 in upload order (the picture's top
// row last), with opaque art of a different size and colour in each of the 40 cells and faint
// texture between them.
#pragma once

#include <vector>

#include "platform/plat_types.h"

std::vector<u8> glyph_test_sheet(void);
