// Clocks, timers and sleeps.
#pragma once

#include "platform/plat_types.h"
