// The outside tools the launcher's jobs run: where they are, how they are started, and their
// output read line by line.
#pragma once

#include <cstddef>

#include "platform/plat_child.h"
#include "platform/platform.h"

// Room for a tool's path, its terminating NUL included.
inline constexpr size_t TOOL_PATH_MAX = 1200;
// A line keeps at most this many bytes; the rest of a longer one is dropped.
inline constexpr size_t TOOL_LINE_MAX = 2047;

// The setup tool (rel "prepare/prepare.py") is a Python program with its own interpreter:
// "setup/python/bin/python3" and "setup/src/tools/<rel>" beside the program, else the development
// layout "../.venv/bin/python3" and "../tools/<rel>". Every other tool is a subcommand of
// "kzv-tool" beside the program: `interp` is that program and `script` the rel without ".py".
// False when a layout's files are missing, or when a path would not fit cap bytes (a cut path
// could name another file).
bool find_tool(const char *exe_dir, const char *rel, char *interp, char *script, size_t cap);
// find_tool for another file of the setup layout ("setup/src/tools/<rel>" or "../tools/<rel>"):
// true when it exists, its path in path.
bool setup_tool(const char *exe_dir, const char *rel, char *path, size_t cap);

// Starts interp with its command line: interp, "-I" (only for a Python script), script, then args
// (null-ended). The child inherits this process's environment. Null when it cannot start, the
// reason in err.
PlatChild *tool_start(const char *interp, const char *script, const char *const *args, char *err, size_t cap);

// A child's output split into lines.
struct ToolLines {
  PlatChild *child;
  char line[TOOL_LINE_MAX + 1];  // the last complete line, NUL-ended
  size_t len;                    // bytes of the line being gathered (at most TOOL_LINE_MAX)
  char buf[4096];
  size_t pos, end;
};

// The next complete line of the output into t->line: "\r" dropped, "\n" ends it, bytes past the
// first 2047 dropped. Waits 20 ms at a time while nothing is ready. False once the output has
// ended; a last line without its "\n" is not complete and is dropped.
bool tool_next_line(ToolLines *t);
// Splits a line at its first blank: the word, and the rest after that blank (null when there is
// no blank). The line's first blank becomes a NUL.
void tool_split(char *line, const char **word, const char **rest);
