// Stand-in until the replay queue lands: registers nothing.
#include "gfx/vk/replay/vk_backend.h"

void vk_backend_install(void) {}
