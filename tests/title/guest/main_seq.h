// The game's scene sequence as the frame loop drives it: nodes entered, updated and left at
// fixed frames, and a button focused, through their virtual tables as the game calls them.
#pragma once

#include "cpu/cpu.h"

// Before frame k (0 for the first) is drawn.
void title_seq_frame(Cpu *c, u64 k);
