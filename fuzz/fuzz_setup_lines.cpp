// The setup tool's output as the setup job reads it: any bytes, cut into lines as the reader cuts
// them, applied one by one. The state stays in range whatever the lines: a step in -1..7, step
// marks 0..2, both texts ended within their records.
#include <cstdlib>
#include <cstring>
#include <string>

#include "ui/launcher/launcher_setup_int.h"
#include "ui/launcher/launcher_tool.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t n) {
  SetupState s = {1, -1, {}, 0, 0, 0, {}, {}};
  std::string line;
  for (size_t i = 0; i < n; i++) {
    const char c = (char)data[i];
    if (c == '\r') continue;
    if (c != '\n') {
      if (line.size() < TOOL_LINE_MAX) line += c;
      continue;
    }
    setup_apply_line(&s, line.c_str());
    line.clear();
    if (s.step < -1 || s.step >= SETUP_STEPS) abort();
    for (int d : s.done)
      if (d < 0 || d > 2) abort();
    if (!memchr(s.code, 0, sizeof s.code) || !memchr(s.error, 0, sizeof s.error)) abort();
    if (s.running != 1 || s.finished != 0) abort();
  }
  return 0;
}
