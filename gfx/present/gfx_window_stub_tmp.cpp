// TEMPORARY: stands in for the window size until it is merged.
#include "gfx/present/gfx_window.h"
int gfx_window_shape(int *, int *) { return 0; }
int gfx_window_lines(void) { return 0; }
