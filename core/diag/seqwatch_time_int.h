// The watch's clock (replaceable by tests).
#pragma once

#include "platform/plat_types.h"

u64 seq_now_ns(void);
