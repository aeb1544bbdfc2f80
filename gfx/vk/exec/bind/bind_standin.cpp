/*
 * Binding entry points whose thread setup and shutdown do nothing; bind_thread.cpp defines those
 * two also, so a program links one or the other.
 */
#include "gfx/vk/exec/exec_draw_int.h"
#include "gfx/vk/exec/standin.h"

void bind_resources(VkExec *, const VkPipeInfo *) { EXEC_STANDIN("bind_resources"); }
void vk_exec_bind_thread(void) {}
void vk_exec_bind_shutdown(void) {}
