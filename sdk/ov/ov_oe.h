// What the system services tell the game about the console's mode and language.
#pragma once

#include <cstddef>

// 1 handheld, 0 docked (KZV_OPERATION_MODE), decided once.
int ov_handheld(void);
// The console language code the game is told ("ja", "en-US", ...): KZV_LANG, else the locale.
const char *ov_language(void);
// The window gained (1) or lost (0) the focus; called by the window thread.
void oe_set_focus(int in_focus);
// Queues an application message for PopNotificationMessage (dropped when 32 are unread).
void oe_push_message(unsigned message);
// "ca", "eu" or "gl" when the game's texts come from a language overlay, else NULL.
const char *ov_text_language(void);

// The console language code ("ja", "en-US", "es-419", ...) of a BCP-47 tag; "en-US" for a tag
// it cannot place. Read anew on every call (pl and th depend on the game data's texts).
const char *corvel_language(const char *tag);
// The tag that language choice starts from (KZV_LOCALE, else the user's locale, else "en-US"),
// replaced by KZV_MENU_LANG when the menu language says otherwise; buf holds at least 85 bytes.
const char *locale_tag(char *buf);
