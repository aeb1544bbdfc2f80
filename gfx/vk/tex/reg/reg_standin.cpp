// Stand-in until the GPU-write notices exist: the flag of small GPU-written textures.
#include "gfx/vk/tex/reg/tex_reg_int.h"

std::atomic<int> tex_small_pending;
