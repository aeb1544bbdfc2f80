// The mod-site browser's entry from a one-click link: the mod and file to show and install.
#pragma once

void mods_browse_open(int mod, int file);
// The ids of the last one-click link, 0 and 0 when none came.
void mods_browse_pending(int *mod, int *file);
