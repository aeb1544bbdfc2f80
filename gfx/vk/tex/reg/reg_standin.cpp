// Stand-ins until the texture slots and the GPU-write notices exist: the submit epoch the slots
// advance (1 until then) and the flag of small GPU-written textures.
#include "gfx/vk/tex/reg/tex_reg_int.h"

std::atomic<int> tex_small_pending;
std::atomic<u32> tex_submit_epoch{1};
