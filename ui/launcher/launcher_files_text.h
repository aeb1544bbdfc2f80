// The Files page's texts for a failed setup.
#pragma once

#include <cstddef>

// The text of a setup error: the message alone for a code the page does not know, else the
// code's text with the message in place of its "%s" (texts without one show without it).
void setup_error_text(const char *code, const char *message, char *out, size_t cap);
