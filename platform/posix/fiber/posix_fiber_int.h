// The fiber switch written in assembly (posix_fiber_swap.cpp) and the entry of a new fiber.
#pragma once

#include "platform/plat_types.h"

extern "C" void plat_fiber_swap(u64 *save_sp, u64 new_sp);
extern "C" void plat_fiber_entry(void);
