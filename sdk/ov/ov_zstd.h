// The host replacements of the game's zstd decoders, reached through the patch page.
#pragma once

#include "platform/plat_types.h"

// Binds the patch page's zstd slots (page + 0xFF0 multi-frame, page + 0xFE0 stream).
void zstd_patch_hosts(u64 page);
