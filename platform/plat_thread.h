// Threads, locks, condition variables, events and once.
#pragma once

#include "platform/plat_types.h"
