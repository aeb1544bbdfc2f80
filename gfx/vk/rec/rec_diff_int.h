// Internals of the recorded-submission diff, for its tests.
#pragma once

#include "gfx/vk/rec/vk_rec_diff.h"

// How many earlier submissions are kept for comparison (at most 12).
int rec_diff_kept(void);
// Forgets the kept submissions and the one being built.
void rec_diff_forget(void);
