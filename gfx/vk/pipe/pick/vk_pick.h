// Shaders specialised on constant-buffer words that never change for them: per shader, the
// candidate words are watched, and once some always hold the same value the draws use a variant
// with those words fixed, as long as they still hold.
#pragma once

#include "gfx/vk/pipe/store/gfx_shader.h"
#include "platform/plat_types.h"

// The draw code's reader: for count words, given by their indices into the shader's candidate
// words (or words 0 to count-1 with a null list), stores each word's value and whether it is
// known (1) or not (0). At most 4096 words at once.
typedef void (*VkSpecRead)(void *ctx, const u32 *indices, u32 count, u32 *values, u8 *known);

// 0 off, 1 on, 2 alternating (read once).
int vk_spec_mode(void);
// A census file is named (read once).
int vk_spec_census_on(void);
// The shader a draw uses: the specialised variant of s, or s.
GfxShader *vk_spec_pick(GfxShader *s, u64 frame, VkSpecRead read, void *ctx);
// Census reads: all words of s at once.
void vk_spec_observe(GfxShader *s, const u32 *values, const u8 *known);
// Once per present with the present count.
void vk_spec_frame(u64 frame);
