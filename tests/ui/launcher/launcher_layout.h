// A shipped-layout folder for the launcher's tests: the setup tool's interpreter (the system's
// python3) and a fake setup tool that plays a transcript.
#pragma once

#include <string>

struct LauncherLayout {
  std::string exe_dir;     // where the program would be
  std::string transcript;  // the fake tool's commands
  std::string args;        // the arguments it was given, one a line
};

// Makes the folder under the test's own temporary folder; with_tool false leaves the setup tool out.
LauncherLayout launcher_layout(const std::string &name, bool with_tool = true);
// Writes the fake tool's transcript and points it (and the argument file) at the layout's files.
void launcher_transcript(const LauncherLayout &l, const std::string &text);
