/*
 * Connects texture uploads to the button sheet by filling two vk_hooks entries.
 */
#include "ui/glyphs/glyphs_install.h"

#include "gfx/vk/device/vk_hooks.h"
#include "ui/glyphs/glyphs.h"

void glyphs_install(void) {
  vk_hooks.glyphs_apply = glyphs_apply;
  vk_hooks.glyphs_generation = glyphs_generation;
}
