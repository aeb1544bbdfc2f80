// Test hooks of the back-end choice.
#pragma once

#include "gfx/qgx/host/gfx.h"

// Forgets the chosen back end, so that the next gfx_backend() chooses again.
void gfx_backend_forget(void);
// Puts the null back end's fence back to its start value, 0, as in a new process.
void gfx_null_fence_reset(void);
