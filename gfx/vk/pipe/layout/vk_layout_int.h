// The vertex-output union table's size and its hooks for the tests.
#pragma once

#include <cstddef>

#include "gfx/vk/pipe/layout/vk_layout.h"
#include "platform/plat_types.h"

enum { VO_SLOTS = 8192, VO_MAX_USED = 6143 };

// Forgets every union.
void vs_outs_reset(void);
// Lookups refused because the table was full.
u64 vs_outs_full(void);
// layout_covers over two modules (either may be null).
int layout_covers_modules(const u32 *vs, size_t vs_words, const u32 *fs, size_t fs_words,
                          const Layout *L, int fs_off, char *why, size_t cap);
