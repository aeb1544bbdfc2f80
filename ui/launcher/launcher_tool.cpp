// Finding, starting and reading the outside tools.
#include "ui/launcher/launcher_tool.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr const char *kSetupRel = "prepare/prepare.py";

// Formats into out, false when the text would not fit.
template <class... A>
bool put(char *out, size_t cap, const char *fmt, A... a) {
  const int n = snprintf(out, cap, fmt, a...);
  // snprintf returns the length the whole text needs, so a result equal to cap already means a
  // cut: with cap 1200, 1199 bytes fit and 1200 do not.
  return n >= 0 && (size_t)n < cap;
}

bool exists(const char *path) { return plat_file_exists(path) != 0; }

// Interpreter and script must both come from the same layout; one found without the other moves on
// to the development pair, which overwrites both buffers.
bool python_layout(const char *exe_dir, const char *rel, char *interp, char *script, size_t cap) {
  if (put(interp, cap, "%s/setup/python/bin/python3", exe_dir) && put(script, cap, "%s/setup/src/tools/%s", exe_dir, rel) &&
      exists(interp) && exists(script))
    return true;
  return put(interp, cap, "%s/../.venv/bin/python3", exe_dir) && put(script, cap, "%s/../tools/%s", exe_dir, rel) &&
         exists(interp) && exists(script);
}

}  // namespace

bool find_tool(const char *exe_dir, const char *rel, char *interp, char *script, size_t cap) {
  if (cap) interp[0] = script[0] = 0;
  if (!exe_dir || !rel) return false;
  if (strcmp(rel, kSetupRel) == 0) return python_layout(exe_dir, rel, interp, script, cap);
  size_t n = strlen(rel);
  if (n > 3 && strcmp(rel + n - 3, ".py") == 0) n -= 3;
  // The n + 1 counts the NUL written after the memcpy, which has no bound of its own.
  if (n + 1 > cap || !put(interp, cap, "%s/kzv-tool", exe_dir)) return false;
  memcpy(script, rel, n);
  script[n] = 0;
  return exists(interp);
}

bool setup_tool(const char *exe_dir, const char *rel, char *path, size_t cap) {
  if (cap) path[0] = 0;
  if (!exe_dir || !rel) return false;
  if (put(path, cap, "%s/setup/src/tools/%s", exe_dir, rel) && exists(path)) return true;
  return put(path, cap, "%s/../tools/%s", exe_dir, rel) && exists(path);
}

PlatChild *tool_start(const char *interp, const char *script, const char *const *args, char *err, size_t cap) {
  const size_t n = strlen(script);
  // The suffix alone decides on "-I", Python's isolated mode, which ignores PYTHON* variables and
  // the user's site directory. find_tool strips ".py" from subcommands, so kzv-tool is not given
  // the flag.
  const bool python = n > 3 && strcmp(script + n - 3, ".py") == 0;
  const char *argv[64];
  int k = 0;
  argv[k++] = interp;
  if (python) argv[k++] = "-I";
  argv[k++] = script;
  for (int i = 0; args && args[i]; i++) {
    // The last of the 64 slots is kept for the closing null, which leaves room for 60 args with a
    // Python script and 61 otherwise.
    if (k == 63) {
      if (err && cap) snprintf(err, cap, "too many arguments for %s", script);
      return nullptr;
    }
    argv[k++] = args[i];
  }
  argv[k] = nullptr;
  return plat_child_start(argv, nullptr, err, cap);
}

bool tool_next_line(ToolLines *t) {
  for (;;) {
    // Bytes left over from the last read are used up before reading again, so one chunk can serve
    // several calls; pos, end and len must be 0 before the first call.
    while (t->pos < t->end) {
      const char c = t->buf[t->pos++];
      if (c == '\r') continue;
      if (c == '\n') {
        t->line[t->len] = 0;
        t->len = 0;
        return true;
      }
      if (t->len < TOOL_LINE_MAX) t->line[t->len++] = c;
    }
    const long r = plat_child_read(t->child, t->buf, sizeof t->buf);
    if (r < 0) {
      t->len = 0;
      t->line[0] = 0;
      return false;
    }
    if (r == 0) {
      plat_sleep_ms(20);
      continue;
    }
    t->pos = 0;
    t->end = (size_t)r;
  }
}

// "step 3 of 8" gives "step" and "3 of 8". Both results point into line itself, so they last only
// as long as its contents.
void tool_split(char *line, const char **word, const char **rest) {
  char *sp = strchr(line, ' ');
  *word = line;
  *rest = nullptr;
  if (!sp) return;
  *sp = 0;
  *rest = sp + 1;
}
