// TEMP stub: replaced by the frame hooks.
#include "gfx/qgx/host/gfx_frame.h"

void gfx_frame_start(void) {}
void rt_frame_presented(tex_t *, u64) {}
