// One-click mod-site links, the program as the handler of their URL scheme, and the desktop
// shortcut.
#pragma once

#include <cstddef>

// The mod site's download link, "kzv-doduzo:" in front or not: the mod and file ids (both above
// 0) when it is one, false otherwise.
bool link_parse(const char *link, int *mod, int *file);
// Registers the program (APPIMAGE when set, else the executable) as the handler of
// "kzv-doduzo:" links; logs a failure. False when nothing could be registered.
bool launcher_register_scheme(void);
// Makes the desktop shortcut "Torvale" to the program; the note for the main page in note.
bool make_shortcut(const char *exe_dir, char *note, size_t cap);
// Whether a valid one-click link asked for the mod-site page.
bool launcher_gb_open(void);
