// Diagnostics started with the program.
#pragma once

// Starts the flight recorder, control pipe and sampling profiler (as far as they exist).
void prof_start(void);
// Writes the exit reports (once however many ends call it).
void prof_write(void);
