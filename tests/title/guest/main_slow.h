// One visibly slow present in the game's own frame loop, for the exit frame-time report.
#pragma once

#include "platform/plat_types.h"

// The frame of the endless loop (from 0) that takes kzt_slow_frame_ms longer before it presents.
constexpr u64 kzt_slow_frame = 30;
constexpr u64 kzt_slow_frame_ms = 150;

// Called before frame k of the endless loop: at kzt_slow_frame the game's thread is busy for
// kzt_slow_frame_ms, as a game is on a heavy frame.
void main_slow_frame(u64 k);
