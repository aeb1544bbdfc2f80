// Test hooks of the application services.
#pragma once

#include "platform/plat_types.h"

// Back to the state at program start: in focus, logo not finished, no messages, the
// KZV_ASSUME_FOCUS setting not read yet, the language line not written.
void oe_test_reset(void);
// Runs fn inside FinishStartupLogo after it found the focus lost and before it tells the game
// (NULL: nothing), where a window thread's change may fall.
void oe_test_logo_pause(void (*fn)(void));
// Messages queued and not yet taken.
u32 oe_test_pending(void);
// The focus state reported to the game (1 in focus, 2 out of focus).
int oe_test_focus_state(void);
// The game-language line is written again at the next GetDesiredLanguage.
void oe_test_language_reset(void);
