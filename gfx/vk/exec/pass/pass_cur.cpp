/*
 * Defines the two per-thread values shared by pass recording and lending.
 */
#include "gfx/vk/exec/vk_exec.h"

thread_local VkExec *x_cur = nullptr;
thread_local int split_ending = 0;
