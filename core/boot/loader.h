// Lookups in the loaded guest modules.
#pragma once

#include "platform/plat_types.h"

// A text naming a guest address ("module+offset (symbol+distance)", or the bare address
// outside every module); cut to the buffer; returns the buffer.
const char *ldr_describe(u64 addr, char *buf, size_t size);
