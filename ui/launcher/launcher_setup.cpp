// The setup job: starting the tool, its reader thread, and the state the launcher copies.
#include "ui/launcher/launcher_setup.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/base/host.h"
#include "platform/platform.h"
#include "ui/launcher/launcher_setup_int.h"
#include "ui/launcher/launcher_tool.h"

// Runs the setup tool as a child process and follows its output. setup_start launches it and hands
// the child to a reader thread, which applies each output line to a shared state and records how
// the tool ended. One lock guards that state and the child handle, and the launcher gets copies
// through setup_state. Cancelling only kills the child; the reader still does the ending.
const char *const kStepWord[SETUP_STEPS] = {"check", "exefs", "romfs", "generate", "compile", "shaders", "warm", "cleanup"};
// Runs parallel to kStepWord: both are indexed by step number, so their orders must agree.
const UiTextId kStepText[SETUP_STEPS] = {UI_LAUNCH_STEP_CHECK,   UI_LAUNCH_STEP_EXEFS,   UI_LAUNCH_STEP_ROMFS,
                                         UI_LAUNCH_STEP_GENERATE, UI_LAUNCH_STEP_COMPILE, UI_LAUNCH_STEP_SHADERS,
                                         UI_LAUNCH_STEP_WARM,     UI_LAUNCH_STEP_CLEANUP};

namespace {

constexpr const char *kTool = "prepare/prepare.py";

PlatMutex lock;
// The -1 is the current step: none has begun.
SetupState g_state GUARDED_BY(lock) = {0, -1, {}, 0, 0, 0, {}, {}};
// The running tool; null once its reader has ended it. Cancel kills it under the lock.
PlatChild *child GUARDED_BY(lock);
std::atomic<int> readers;  // reader threads not yet ended

void copy_text(char *dst, size_t cap, const char *src) { snprintf(dst, cap, "%s", src ? src : ""); }

int step_of(const char *word) {
  for (int i = 0; i < SETUP_STEPS; i++)
    if (strcmp(word, kStepWord[i]) == 0) return i;
  return -1;
}

// Owns the ToolLines and its child from here on and frees both.
void reader_main(void *arg) {
  ToolLines *t = static_cast<ToolLines *>(arg);
  while (tool_next_line(t)) {
    rt_log("setup: %s", t->line);
    // The lock covers only the update, not the wait for a line, so setup_state and setup_cancel
    // are not held up by a quiet tool.
    plat_mutex_lock(&lock);
    setup_apply_line(&g_state, t->line);
    plat_mutex_unlock(&lock);
  }
  const int code = plat_child_wait(t->child);
  plat_mutex_lock(&lock);
  // Cleared under the lock before the child is freed below, so setup_cancel can never kill a freed
  // handle.
  child = nullptr;
  g_state.running = 0;
  g_state.finished = code == 0 ? 1 : -1;
  // A code from an "error" line or from setup_cancel is kept; "stopped" is for a failure that gave
  // no code.
  if (code != 0 && !g_state.code[0]) {
    copy_text(g_state.code, sizeof g_state.code, "stopped");
    g_state.error[0] = 0;
  }
  plat_mutex_unlock(&lock);
  plat_child_free(t->child);
  delete t;
  rt_log("setup: ended with code %d", code);
  readers--;
}

}  // namespace

void setup_apply_line(SetupState *s, const char *text) {
  char line[TOOL_LINE_MAX + 1];
  copy_text(line, sizeof line, text);
  const char *word, *rest;
  tool_split(line, &word, &rest);
  if ((strcmp(word, "step") == 0 || strcmp(word, "skip") == 0) && rest) {
    const int i = step_of(rest);
    if (i < 0) return;
    // Moving to another step closes the current one if it is still open. In done, 0 is open, 1
    // done and 2 skipped: "step exefs" after "step check" sets done[0] to 1 and step to 1.
    if (s->step >= 0 && s->step != i && s->done[s->step] == 0) s->done[s->step] = 1;
    // The second letter tells "skip" from "step". A skipped step does not become the current one.
    if (word[1] == 'k') {
      s->done[i] = 2;
    } else {
      s->step = i;
      s->progress = s->total = 0;
    }
  } else if (strcmp(word, "progress") == 0 && rest) {
    char *end;
    const long p = strtol(rest, &end, 10);
    // "progress 3 10" gives 3 of 10. Both numbers are parsed before either is stored, so a
    // malformed line leaves the old values.
    if (end == rest || *end != ' ') return;
    const char *t = end + 1;
    const long n = strtol(t, &end, 10);
    if (end == t || *end) return;
    s->progress = (int)p;
    s->total = (int)n;
  } else if (strcmp(word, "done") == 0 && !rest) {
    // Skipped steps keep their 2.
    for (int &d : s->done)
      if (d == 0) d = 1;
  } else if (strcmp(word, "error") == 0 && rest) {
    // The first word is the code and the rest the message: "error io disk full" gives "io" and
    // "disk full". A code too long for its field is cut.
    const char *sp = strchr(rest, ' ');
    const size_t n = sp ? (size_t)(sp - rest) : strlen(rest);
    const size_t k = n < sizeof s->code - 1 ? n : sizeof s->code - 1;
    memcpy(s->code, rest, k);
    s->code[k] = 0;
    copy_text(s->error, sizeof s->error, sp ? sp + 1 : "");
  }
}

bool setup_available(const char *exe_dir) {
  char interp[TOOL_PATH_MAX], script[TOOL_PATH_MAX];
  return find_tool(exe_dir, kTool, interp, script, sizeof interp);
}

void setup_start(const char *exe_dir, const char *game_dir, const char *source, int link_romfs) {
  // Held until the child and its reader exist, so two calls cannot both start a tool.
  plat_mutex_lock(&lock);
  if (g_state.running) {
    plat_mutex_unlock(&lock);
    return;
  }
  g_state = SetupState{1, -1, {}, 0, 0, 0, {}, {}};
  char interp[TOOL_PATH_MAX], script[TOOL_PATH_MAX];
  if (!find_tool(exe_dir, kTool, interp, script, sizeof interp)) {
    g_state.running = 0;
    g_state.finished = -1;
    copy_text(g_state.code, sizeof g_state.code, "no_setup");
    plat_mutex_unlock(&lock);
    rt_log("setup: no setup tool beside %s", exe_dir);
    return;
  }
  const char *romfs = link_romfs ? "link" : "copy";
  rt_log("setup: %s %s --game %s --runtime %s --source %s --romfs %s", interp, script, game_dir, exe_dir,
         source ? source : "(last)", source ? romfs : "(last)");
  // A null source puts the list's ending null in place of "--source", so "--romfs" is not passed
  // either.
  const char *args[] = {"--game", game_dir, "--runtime", exe_dir, "--port", rt_port_version,
                        source ? "--source" : nullptr, source, "--romfs", romfs, nullptr};
  char err[512];
  PlatChild *c = tool_start(interp, script, args, err, sizeof err);
  if (!c) {
    // The code stays empty here, so the reason is carried by the error text alone.
    g_state.running = 0;
    g_state.finished = -1;
    copy_text(g_state.error, sizeof g_state.error, err);
    plat_mutex_unlock(&lock);
    rt_log("setup: the tool cannot start: %s", err);
    return;
  }
  child = c;
  ToolLines *t = new ToolLines{};
  t->child = c;
  // Counted before the thread starts, so setup_test_wait cannot see 0 while one is about to run.
  readers++;
  if (!plat_thread_spawn(reader_main, t, "setup", 0)) rt_fatal("setup: cannot start the reader thread");
  plat_mutex_unlock(&lock);
}

SetupState setup_state(void) {
  plat_mutex_lock(&lock);
  const SetupState s = g_state;
  plat_mutex_unlock(&lock);
  return s;
}

void setup_cancel(void) {
  plat_mutex_lock(&lock);
  if (child) {
    plat_child_kill(child);
    // The reader finds this code when the killed tool ends and does not replace it with "stopped".
    // Until then running stays set.
    copy_text(g_state.code, sizeof g_state.code, "cancelled");
    g_state.error[0] = 0;
    rt_log("setup: cancelled");
  }
  plat_mutex_unlock(&lock);
}

bool setup_test_wait(int ms) {
  // Polls every 5 ms, ms / 5 times at most; below 5 ms it only checks once.
  for (int i = 0; i < ms / 5 && readers.load() > 0; i++) plat_sleep_ms(5);
  return readers.load() == 0;
}
