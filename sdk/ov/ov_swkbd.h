// The software keyboard's host side: the request the game made, the interactive entry, and the
// text rules and conversions its answers go through.
#pragma once

#include <cstddef>

#include "platform/plat_types.h"

constexpr int SWKBD_MAX_UNITS = 500;   // the longest name the keyboard hands back
constexpr u32 SWKBD_CANCELED = 671;    // the result of a cancelled entry

// Disabled-character bits of the game's keyboard argument.
enum : u32 {
  SWKBD_NO_SPACE = 0x2,
  SWKBD_NO_AT = 0x4,
  SWKBD_NO_PERCENT = 0x8,
  SWKBD_NO_SLASH = 0x10,
  SWKBD_NO_BACKSLASH = 0x20,
  SWKBD_NO_DIGITS = 0x40,
};

// What the game asked for (UTF-16 texts, 0-terminated).
struct SwkbdRequest {
  u16 prompt[257];
  u16 initial[SWKBD_MAX_UNITS + 1];
  int game_initial;  // the initial text came from the game (else it is the default name)
  int max_len, min_len;
  int password, numeric;
  u32 disabled;
};

// The interactive entry: the answer into out (at most cap units) and its length into *n;
// 1 when the player confirmed a text, 0 when the entry was cancelled.
int text_entry_run(const SwkbdRequest *req, u16 *out, size_t cap, size_t *n);

// Whether the keyboard lets character c through (control characters and DEL never; the
// disabled bits; digits only on a number pad).
bool swkbd_allowed(u32 c, u32 disabled, int digits_only);
// Cleans n UTF-16 units in place: characters the keyboard refuses and lone surrogates are
// dropped, a surrogate pair stays whole, and the text stops before it would exceed max units.
// Returns the new length.
size_t swkbd_clean(u16 *t, size_t n, size_t max, u32 disabled, int digits_only);
// UTF-16 to UTF-8: a lone surrogate becomes U+FFFD; stops when a character and the terminator no
// longer fit. Always terminated (nothing is written for cap 0). Returns the bytes before the
// terminator.
size_t swkbd_utf16_to_utf8(const u16 *units, size_t n, char *out, size_t cap);
// A 0-terminated UTF-8 text to at most cap UTF-16 units (no terminator): a broken sequence, an
// encoded surrogate or a value past U+10FFFF becomes U+FFFD; stops when the next character no
// longer fits. Returns the units written.
size_t swkbd_utf8_to_utf16(const char *text, u16 *out, size_t cap);
