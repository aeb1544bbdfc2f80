// The recorder: what player 0 pressed, written in the script line format so that a recording
// plays back as a script. Buttons are written when released, sticks as segments of nearly
// constant position; before the world clock starts times are ticks, after it world milliseconds.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/base/cfg.h"
#include "core/base/host.h"
#include "input/input_bind_int.h"
#include "input/input_hooks.h"
#include "input/input_script_int.h"
#include "platform/plat_file.h"

namespace {

const char kHeader[] =
    "# Recorded input (KZV_INPUT_RECORD); frame = 60 Hz ticks of game time, @ms = world clock.\n";
const char *const kButtons[16] = {"A",  "B",  "X",    "Y",     "LCLICK", "RCLICK", "L",     "R",
                                  "ZL", "ZR", "PLUS", "MINUS", "LEFT",   "UP",     "RIGHT", "DOWN"};
const char *const kSticks[2] = {"LSTICK", "RSTICK"};

struct Rec {
  int state;           // 0 not opened, 1 recording, -1 off
  PlatAppend *file;
  char path[512];      // printable, for log lines
  uint64_t down[16];   // start tick + 1 of a held button, 0 when released
  int64_t down_w[16];  // world time at its start
  uint64_t stick_from[2];  // start tick + 1 of a stick's open segment, 0 when none
  int64_t stick_w[2];
  int32_t stick[2][2];
  int64_t last_w;      // world time of the previous read
  char buf[8192];      // lines of this read, written together
  size_t len;
};

Rec rec GUARDED_BY(input_lock) = {0, nullptr, "", {}, {}, {}, {}, {}, -1, "", 0};
bool exit_registered GUARDED_BY(input_lock);  // once per process

void put(Rec &r, const char *fmt, ...) REQUIRES(input_lock) __attribute__((format(printf, 2, 3)));
void put(Rec &r, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int n = vsnprintf(r.buf + r.len, sizeof r.buf - r.len, fmt, ap);
  va_end(ap);
  if (n > 0) r.len += (size_t)n < sizeof r.buf - r.len ? (size_t)n : sizeof r.buf - r.len - 1;
}

// Writes the lines gathered so far. A failed write ends the recording with a line, never
// silently.
void write_out(Rec &r) REQUIRES(input_lock) {
  if (!r.len) return;
  if (!plat_append_write(r.file, r.buf, r.len)) {
    input_bind_log("input: cannot write KZV_INPUT_RECORD %s; the recording stops here", r.path);
    r.state = -1;
  }
  r.len = 0;
}

// One press or segment that began at tick from - 1 and world time from_w and ends now. extra
// is 1 at the end of the program: the current tick counts as held.
void put_item(Rec &r, const char *name, uint64_t from, int64_t from_w, uint64_t tick, int64_t w, int extra)
    REQUIRES(input_lock) {
  if (sizeof r.buf - r.len < 128) write_out(r);
  uint64_t start = from - 1;
  if (from_w < 0 || w < from_w) {
    uint64_t dur = tick >= start ? tick - start + (uint64_t)extra : 1;
    put(r, "%llu %s %llu\n", (unsigned long long)start, name, (unsigned long long)(dur ? dur : 1));
    return;
  }
  double ms = w > from_w ? (double)(w - from_w) / 1000.0 : 1.0;
  if (extra) ms += 1000.0 / 60.0;
  put(r, "@%.1f %s %.1f\n", (double)from_w / 1000.0, name, ms);
}

void put_button(Rec &r, int i, uint64_t tick, int64_t w, int extra) REQUIRES(input_lock) {
  put_item(r, kButtons[i], r.down[i], r.down_w[i], tick, w, extra);
}

void put_stick(Rec &r, int s, uint64_t tick, int64_t w, int extra) REQUIRES(input_lock) {
  char name[48];
  snprintf(name, sizeof name, "%s %d %d", kSticks[s], r.stick[s][0], r.stick[s][1]);
  put_item(r, name, r.stick_from[s], r.stick_w[s], tick, w, extra);
}

void open_file(Rec &r) REQUIRES(input_lock) {
  r.state = -1;
  const char *path = cfg_get("KZV_INPUT_RECORD");
  if (!path || !*path) return;
  input_bind_shown(path, r.path, sizeof r.path);
  r.file = plat_append_open(path);
  if (!r.file || !plat_append_write(r.file, kHeader, sizeof kHeader - 1)) {
    input_bind_log("input: cannot open KZV_INPUT_RECORD %s", r.path);
    return;
  }
  if (!exit_registered) {
    exit_registered = true;
    rt_on_exit(rec_flush_all);
  }
  input_bind_log("input: recording to %s", r.path);
  r.state = 1;
}

// A change of a stick: more than REC_STICK_STEP from the open segment's position in x or y,
// or a move between the centre and anywhere else. No open segment stands for the centre.
bool stick_moved(const Rec &r, int s, const int32_t *v) REQUIRES(input_lock) {
  const bool open = r.stick_from[s] != 0;
  const int32_t cx = open ? r.stick[s][0] : 0, cy = open ? r.stick[s][1] : 0;
  const int64_t dx = (int64_t)v[0] - cx, dy = (int64_t)v[1] - cy;
  const bool was_centre = cx == 0 && cy == 0, centre = v[0] == 0 && v[1] == 0;
  return dx > REC_STICK_STEP || dx < -REC_STICK_STEP || dy > REC_STICK_STEP || dy < -REC_STICK_STEP ||
         was_centre != centre;
}

// On a change, writes the open segment and opens one at the new position unless it is the
// centre.
void rec_close_stick(Rec &r, int s, const int32_t *v, uint64_t tick, int64_t w) REQUIRES(input_lock) {
  if (!stick_moved(r, s, v)) return;
  if (r.stick_from[s]) put_stick(r, s, tick, w, 0);
  r.stick_from[s] = 0;
  if (v[0] == 0 && v[1] == 0) return;
  r.stick_from[s] = tick + 1;
  r.stick_w[s] = w;
  r.stick[s][0] = v[0];
  r.stick[s][1] = v[1];
}

}  // namespace

void rec_apply(uint64_t b, const int32_t *sl, const int32_t *sr) {
  Rec &r = rec;
  if (r.state == 0) open_file(r);
  if (r.state != 1) return;
  const InputHooks *h = input_hooks();
  const uint64_t tick = h->ticks();
  const int64_t w = h->world_us();
  if (w >= 0 && r.last_w < 0) {
    // The world clock just started: what is held ends here in ticks and goes on in milliseconds.
    // What this very read lets go of ends here: restarting it would play back as a press of
    // one millisecond at the clock's start that never happened.
    for (int i = 0; i < 16; i++) {
      if (!r.down[i]) continue;
      put_item(r, kButtons[i], r.down[i], -1, tick, w, 0);
      r.down[i] = (b >> i) & 1 ? tick + 1 : 0;
      r.down_w[i] = w;
    }
    for (int s = 0; s < 2; s++) {
      if (!r.stick_from[s]) continue;
      char name[48];
      snprintf(name, sizeof name, "%s %d %d", kSticks[s], r.stick[s][0], r.stick[s][1]);
      put_item(r, name, r.stick_from[s], -1, tick, w, 0);
      r.stick_from[s] = stick_moved(r, s, s ? sr : sl) ? 0 : tick + 1;
      r.stick_w[s] = w;
    }
  }
  r.last_w = w;
  for (int i = 0; i < 16; i++) {
    bool held = (b >> i) & 1;
    if (held && !r.down[i]) {
      r.down[i] = tick + 1;
      r.down_w[i] = w;
    } else if (!held && r.down[i]) {
      put_button(r, i, tick, w, 0);
      r.down[i] = 0;
    }
  }
  rec_close_stick(r, 0, sl, tick, w);
  rec_close_stick(r, 1, sr, tick, w);
  write_out(r);
}

void rec_flush_all(void) {
  plat_mutex_lock(&input_lock);
  Rec &r = rec;
  if (r.state == 1) {
    const InputHooks *h = input_hooks();
    const uint64_t tick = h->ticks();
    const int64_t w = h->world_us();
    for (int i = 0; i < 16; i++)
      if (r.down[i]) put_button(r, i, tick, w, 1);
    for (int s = 0; s < 2; s++)
      if (r.stick_from[s]) put_stick(r, s, tick, w, 1);
    write_out(r);
    // Reads that still come before the process ends must not write these presses again.
    r.state = -1;
  }
  plat_mutex_unlock(&input_lock);
}

void rec_test_reset(void) {
  plat_mutex_lock(&input_lock);
  Rec &r = rec;
  r.state = 0;
  r.file = nullptr;
  memset(r.down, 0, sizeof r.down);
  memset(r.stick_from, 0, sizeof r.stick_from);
  r.last_w = -1;
  r.len = 0;
  plat_mutex_unlock(&input_lock);
}
