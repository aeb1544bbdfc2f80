// What the system services tell the game about the console's mode and language.
#pragma once

// 1 handheld, 0 docked (KZV_OPERATION_MODE), decided once.
int ov_handheld(void);
// "ca", "eu" or "gl" when the game's texts come from a language overlay, else NULL.
const char *ov_text_language(void);
