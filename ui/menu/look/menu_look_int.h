// Inside the menu look: seams the tests set.
#pragma once

#include <cstddef>

#include "platform/plat_types.h"

// Replaces the lookup of the system font of a language (null restores plat_font_path), so
// tests choose which fonts exist.
void menu_look_test_font_path(int (*fn)(const char *lang, char *out, size_t cap));
// The face of a font collection that holds the given language's script (0 for single fonts).
int menu_look_face_index(const char *path, const char *lang);
// How many system fonts the last atlas rebuild merged.
int menu_look_test_merged(void);
// Replaces the notice's clock (null restores plat_now_ns).
void menu_notice_test_clock(u64 (*now)(void));
// Copies the notice's text, shown or not, into out.
void menu_notice_test_text(char *out, size_t cap);
