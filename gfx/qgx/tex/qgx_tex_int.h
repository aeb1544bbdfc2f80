// Test hooks of the texture layout code.
#pragma once

// Forgets the KZV_MINIMAL_LAYOUT answer, so that the next layout reads the setting again.
void qgx_tex_minimal_layout_forget(void);

// Which moves the block-linear copies use: 1 the 32-byte moves, 0 the 16-byte ones, -1 what the
// processor has (decided again at the next copy). 0 when 32-byte moves were asked for and the
// processor has none; nothing changes then.
int tex_swz_wide_moves_int(int wide);
