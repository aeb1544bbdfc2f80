// Puts the button sheet's redraw into the texture upload's hooks.
#pragma once

void glyphs_install(void);
