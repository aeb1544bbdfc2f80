// Inside the setup job: one tool line applied to a state, for tests.
#pragma once

#include "ui/launcher/launcher_setup.h"

// Applies one output line of the tool (already logged) to s.
void setup_apply_line(SetupState *s, const char *line);
// Waits up to ms for the reader thread of the last run to end; true when it has.
bool setup_test_wait(int ms);
