// Stand-in until the texture slot tables exist: there is nothing to free at shutdown.
#include "gfx/vk/tex/reg/tex_reg_int.h"

void tex_slots_free(void) {}
