// What the rest of the back end asks of the texture upload: totals for reports and the redraw of
// the button sheet at a present.
#pragma once

#include "platform/plat_types.h"

// Under the registry lock: the number of entries, first uploads and re-uploads (null pointers are
// skipped).
void vk_texture_stats(u64 *images, u64 *uploads, u64 *reuploads);
// Whether the button sheet must be drawn again (the player's bindings changed), and the redraw.
// Nothing recognises the sheet yet: never due, and the redraw does nothing.
int vk_glyphs_due(void);
void vk_glyphs_redo(void);
