// Internals and test hooks of input scripts and the recorder.
#pragma once

#include <cstddef>
#include <cstdint>

#include "input/input_script.h"

enum : int {
  SCRIPT_LINE_MAX = 255,   // characters of a script line that are read
  SCRIPT_NAME_MAX = 31,    // characters of a button or stick name
  SCRIPT_NODE_MAX = 39,    // characters of a phase name
  SCRIPT_HOLD_TICKS = 4,   // a missing hold, in ticks
  SCRIPT_HOLD_US = 66667,  // a missing hold, in world microseconds
  REC_STICK_STEP = 2048,   // a stick moving further than this starts a new segment
};

// One timed press or stick position.
struct ScriptEv {
  uint64_t at;    // start: game tick, or world-clock microseconds when timed
  uint64_t hold;  // duration in the same unit
  int bit;        // action bit 0..15 of a button, -1 for a stick
  int stick;      // 0 button, 1 left stick, 2 right stick
  int timed;      // 1 when at and hold are world-clock microseconds
  int player;     // 0..7
  int32_t x, y;   // position of a stick event
  int logged;     // 1 once applied (and logged)
  char text[48];  // printable form: "pN " for players 1..7, the name, a stick's two values
  char node[40];  // phase to wait for; empty when none or reached
};

// The events, in the order they were added; never removed.
extern PlatMutex script_lock;
extern ScriptEv *script_ev GUARDED_BY(script_lock);
extern int script_n GUARDED_BY(script_lock);
extern int script_mixed GUARDED_BY(script_lock);  // some line is timed
// Loads the events once: the script file, else the built-in presses of KZV_QUICK_RACE.
void script_load(void) REQUIRES(script_lock);

// Parses one script line (no line end needed; the text ends at n bytes or at a NUL).
// 1: *ev holds the event. 0: not an event (blank, a comment, no time or no name), skipped
// silently. -1: a faulty line, dropped; with log set it was logged as "input: script line
// <lineno>: ...".
int script_parse(const char *line, size_t n, int lineno, ScriptEv *ev, int log);

// The text of the built-in presses of a KZV_QUICK_RACE value, one line each ending in '\n';
// null for "off".
const char *script_quick_lines(const char *value);

// Loads script text as the script file would be (lines numbered from 1, each parsed event
// appended); returns how many events it added. Takes script_lock.
int script_load_text(const char *text, size_t n);
// Forgets every event and the loaded state, so the next use loads again from the settings.
void script_test_reset(void);
// Events held now (all players, including those over).
int script_test_count(void);

// Writes every held button and open stick segment, counted to the current tick inclusive, and
// ends the recording. Runs at a normal end of the program.
void rec_flush_all(void) EXCLUDES(input_lock);
// Forgets the recorder's state (the file stays open until the process ends), so the next
// player-0 read opens KZV_INPUT_RECORD again.
void rec_test_reset(void) EXCLUDES(input_lock);
