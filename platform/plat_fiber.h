// Fibers and thread interruption.
#pragma once

#include "platform/plat_types.h"
