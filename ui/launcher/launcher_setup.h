// The setup job: the outside setup tool turns the player's own copy of the game into an installed
// game folder; this follows its progress lines and keeps the result for the Files page.
#pragma once

#include "ui/text/ui_text_ids.h"

inline constexpr int SETUP_STEPS = 8;

struct SetupState {
  int running;              // 1 while the tool runs
  int step;                 // the current step, -1 before the first
  int done[SETUP_STEPS];    // per step: 0 not done, 1 done, 2 kept (the earlier result stays)
  int progress, total;      // counts of the current step, 0 when it reported none
  int finished;             // 0 not finished, 1 succeeded, -1 failed
  char code[16];            // the error code (the Files page's words)
  char error[512];          // the error message
};

// The step words the tool prints and the texts shown for them, in order.
extern const char *const kStepWord[SETUP_STEPS];
extern const UiTextId kStepText[SETUP_STEPS];

bool setup_available(const char *exe_dir);
// Starts a run unless one is running. source: the player's copy (folder or package), or null to
// set up again from what the game folder holds; link_romfs 1 uses the RomFS where it is.
void setup_start(const char *exe_dir, const char *game_dir, const char *source, int link_romfs);
SetupState setup_state(void);
void setup_cancel(void);
