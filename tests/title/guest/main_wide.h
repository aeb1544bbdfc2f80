// Shared by the game's wide-screen and render-buffer code.
#pragma once

#include "guest.h"

// The 2D projection call site as reached from the return address ret.
void ui_proj_from(Cpu *c, u64 ret);
// Records x0 .. x(n-1) in an exported calls object (8 words and a count).
void record_call(Cpu *c, u64 calls, int n);
