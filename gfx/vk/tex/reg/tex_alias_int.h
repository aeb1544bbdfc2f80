// Between the choice of an alias source and the copy of its content (registry files only).
#pragma once

#include "gfx/vk/tex/reg/tex_reg_int.h"

// Whether source s holds every texel the new image e needs: the same top levels left out, and at
// least e's levels and layers. A copy from anything less would leave e partly undefined.
int alias_covers(const Tex *e, const Tex *s);
// Copies s's content into the new image e on the command buffer the replay lends. 1 when the copy
// was recorded; 0 (nothing recorded, e still uninitialised) without a lent command buffer or
// transfer buffer. s must cover e.
int alias_copy(Tex *e, const Tex *s) REQUIRES(tex_lock);
