// The button sheet's redraw at a present. No code recognises the sheet yet, so it is never due.
#include "gfx/vk/tex/upload/vk_tex_upload.h"

int vk_glyphs_due(void) { return 0; }
void vk_glyphs_redo(void) {}
