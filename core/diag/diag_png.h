// Pictures for screenshots: PNG files of 8-bit RGBA texels.
#pragma once

#include <cstddef>

#include "platform/plat_types.h"

// Writes a w × h picture (rows of 4 bytes a texel, tightly packed, top row first) to path,
// replacing it atomically. 1 on success; 0 with the cause in err otherwise.
int diag_png_write(const char *path, const u8 *rgba, u32 w, u32 h, char *err, size_t errsz);
