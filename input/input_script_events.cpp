// The script's events: loading them once from the script file or the built-in presses, phase
// reports and lines injected from the control pipe.
#include <cstdlib>
#include <cstring>

#include "core/base/cfg.h"
#include "core/base/host.h"
#include "input/input_bind_int.h"
#include "input/input_hooks.h"
#include "input/input_script_int.h"
#include "platform/plat_file.h"

PlatMutex script_lock;
ScriptEv *script_ev;
int script_n;
int script_mixed;

namespace {

int script_state GUARDED_BY(script_lock);  // 0 not loaded, 1 loaded
size_t script_cap GUARDED_BY(script_lock);

// A damaged file can have a fault on every line: the first few are shown, the rest counted.
constexpr int kFaultsShown = 32;

void script_add(const ScriptEv &ev) REQUIRES(script_lock) {
  if ((size_t)script_n == script_cap) {
    size_t cap = script_cap ? script_cap * 2 : 32;
    void *p = cap > (size_t)INT32_MAX ? nullptr : realloc(script_ev, cap * sizeof(ScriptEv));
    if (!p) rt_fatal("input: out of memory (script)");
    script_ev = (ScriptEv *)p;
    script_cap = cap;
  }
  script_ev[script_n++] = ev;
  script_mixed |= ev.timed;
}

// Line by line, numbered from 1; returns the events added and counts the faulty lines.
int load_text(const char *text, size_t n, int *faults) REQUIRES(script_lock) {
  int added = 0, lineno = 0;
  for (size_t at = 0; at < n;) {
    const char *line = text + at;
    const char *nl = (const char *)memchr(line, '\n', n - at);
    size_t len = nl ? (size_t)(nl - line) : n - at;
    at += len + (nl ? 1 : 0);
    lineno++;
    size_t shown_len = len && line[len - 1] == '\r' ? len - 1 : len;
    bool log = *faults < kFaultsShown;
    int r;
    if (memchr(line, 0, len)) {
      if (log) input_bind_log("input: script line %d: holds a NUL byte; dropped", lineno);
      r = -1;
    } else if (shown_len > SCRIPT_LINE_MAX) {
      // Read whole and dropped: the rest of a long line must not turn into lines of its own.
      if (log) input_bind_log("input: script line %d: longer than %d characters; dropped", lineno,
                              SCRIPT_LINE_MAX);
      r = -1;
    } else {
      ScriptEv ev;
      r = script_parse(line, len, lineno, &ev, log);
      if (r == 1) {
        script_add(ev);
        added++;
      }
    }
    if (r < 0) ++*faults;
  }
  return added;
}

void report_faults(const char *what, int faults) {
  if (faults > kFaultsShown)
    input_bind_log("input: %s: %d faulty lines dropped, the first %d shown", what, faults, kFaultsShown);
}

void load_file(const char *path) REQUIRES(script_lock) {
  char name[512];
  input_bind_shown(path, name, sizeof name);
  u64 size = 0;
  char *text = plat_file_read(path, &size);
  const char *why = plat_file_read_error();
  if (!text && strcmp(why, "it is empty") != 0) {
    input_bind_log("input: cannot open KZV_INPUT_SCRIPT %s: %s", name, why);
    return;
  }
  int faults = 0;
  int added = text ? load_text(text, (size_t)size, &faults) : 0;
  free(text);
  report_faults(name, faults);
  input_bind_log("input: script %s, %d events", name, added);
}

}  // namespace

void script_load(void) {
  if (script_state) return;
  script_state = 1;
  const char *path = cfg_get("KZV_INPUT_SCRIPT");
  if (path && *path) {
    load_file(path);
    return;
  }
  const char *quick = cfg_value("KZV_QUICK_RACE");
  const char *lines = script_quick_lines(quick);
  if (!lines) return;
  int faults = 0;
  int added = load_text(lines, strlen(lines), &faults);
  char shown[64];
  input_bind_log("input: KZV_QUICK_RACE=%s, %d presses by phase", input_bind_shown(quick, shown, sizeof shown),
                 added);
}

namespace {

uint64_t after(uint64_t at, uint64_t tick) {
  uint64_t from = tick == UINT64_MAX ? tick : tick + 1;
  return at > UINT64_MAX - from ? UINT64_MAX : at + from;
}

}  // namespace

void input_script_phase(const char *node) {
  if (!node) return;
  plat_mutex_lock(&script_lock);
  script_load();
  uint64_t tick = input_hooks()->ticks();
  for (int i = 0; i < script_n; i++) {
    ScriptEv &ev = script_ev[i];
    if (ev.node[0] && strcmp(ev.node, node) == 0) {
      ev.at = after(ev.at, tick);
      ev.node[0] = 0;
    }
  }
  plat_mutex_unlock(&script_lock);
}

int input_script_inject(const char *text) {
  if (!text) return 0;
  ScriptEv ev;
  if (script_parse(text, strlen(text), 0, &ev, 1) != 1 || ev.timed) return 0;
  plat_mutex_lock(&script_lock);
  script_load();
  // A line that waits for a phase starts counting when the phase arrives, not now.
  if (!ev.node[0]) ev.at = after(ev.at, input_hooks()->ticks());
  script_add(ev);
  plat_mutex_unlock(&script_lock);
  return 1;
}

int script_load_text(const char *text, size_t n) {
  plat_mutex_lock(&script_lock);
  script_state = 1;
  int faults = 0;
  int added = load_text(text, n, &faults);
  report_faults("script", faults);
  plat_mutex_unlock(&script_lock);
  return added;
}

void script_test_reset(void) {
  plat_mutex_lock(&script_lock);
  free(script_ev);
  script_ev = nullptr;
  script_n = 0;
  script_cap = 0;
  script_mixed = 0;
  script_state = 0;
  plat_mutex_unlock(&script_lock);
}

int script_test_count(void) {
  plat_mutex_lock(&script_lock);
  int n = script_n;
  plat_mutex_unlock(&script_lock);
  return n;
}
