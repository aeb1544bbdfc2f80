// A texture record described by hand, without the test framework: the image tests' fixtures and
// the benchmarks build their textures with it.
#pragma once

#include "gfx/qgx/api/qgx_obj.h"

// A texture record for a description at a storage address, its layout computed.
tex_t image_tex(i32 target, i32 format, u32 w, u32 h, u32 depth, u32 levels, u64 mem = 0, i32 samples = 0);

// Destroys every entry of the texture registry (a fixture's tear-down on a live device).
void image_tex_destroy_all(void);
