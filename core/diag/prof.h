// Diagnostics started with the program.
#pragma once

// Starts the flight recorder, control pipe and sampling profiler (as far as they exist).
void prof_start(void);
