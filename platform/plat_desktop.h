// Desktop integration: shortcuts, URL-scheme handler, clipboard, opening folders.
#pragma once

#include "platform/plat_types.h"

// Writes the launcher "<name>.desktop" to the user's desktop folder, starting exe in the working
// folder dir; 1 when it was saved, its path then in out (when out and cap are given). 0 when the
// desktop folder does not exist, name is empty, has a '/' or 256 UTF-16 units or more, or exe or
// dir has 2048 or more.
[[nodiscard]] int plat_desktop_shortcut(const char *name, const char *exe, const char *dir, char *out, size_t cap);

// Makes exe, started with arg and the link as two more arguments, the user's handler of links
// of scheme: a desktop entry under $XDG_DATA_HOME/applications and the default-handler line in
// $XDG_CONFIG_HOME/mimeapps.list. 1 when both are as asked, already or now; nothing is written
// when they already are.
[[nodiscard]] int plat_url_scheme(const char *scheme, const char *label, const char *exe, const char *arg);

// Puts text on the clipboard; returns 1 when the text is there.
typedef int (*PlatClipboardFn)(const char *utf8);
// The window layer provides the clipboard; until it does, plat_clipboard_set fails.
void plat_clipboard_provider(PlatClipboardFn fn);
[[nodiscard]] int plat_clipboard_set(const char *utf8);

// 1 when path is an existing folder and the file manager has been started on it; the caller
// never waits for the file manager.
[[nodiscard]] int plat_open_folder(const char *path);
// An error message box with a title; 1 when it was shown, 0 when it could not be (no display).
[[nodiscard]] int plat_message_box(const char *title, const char *text);
