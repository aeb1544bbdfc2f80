// The command interpreter: one line, one command, one reply in the log.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/base/ctl/ctl.h"
#include "core/base/ctl/ctl_targets_int.h"
#include "core/base/host.h"
#include "platform/plat_file.h"
#include "platform/plat_vm.h"

namespace {

using ull = unsigned long long;

// Made afresh by ctl_run for each line. line and arg point into its stack buffer, so they are gone
// once the handler returns; frame is 0 while no frames target is set.
struct Cmd {
  const CtlTargets *t;
  const char *line;
  const char *arg;  // null when the line has no argument
  ull frame;
};

// Also the reply to a known word whose argument is missing, too long or malformed, so it logs the
// whole line.
void unknown(const Cmd &c) { rt_log("ctl: unknown command: %s", c.line); }

void shot(const Cmd &c) {
  if (!c.t->shot) return (void)rt_log("ctl: shot %s: not built yet (frame %llu)", c.arg, c.frame);
  c.t->shot(c.arg);
  rt_log("ctl: shot %s queued at frame %llu", c.arg, c.frame);
}

void screen(const Cmd &c) {
  if (!c.t->screen) return (void)rt_log("ctl: screen %s: not built yet (frame %llu)", c.arg, c.frame);
  c.t->screen(c.arg);
  rt_log("ctl: screen %s queued at frame %llu", c.arg, c.frame);
}

void screens(const Cmd &c) {
  int n = 0, at = 0;
  // %n is not counted in the result, so 1 means that the number was read. "5 /tmp/a b" gives n = 5
  // and at = 2, and the folder is the whole rest, blanks included.
  if (sscanf(c.arg, "%d %n", &n, &at) < 1 || n <= 0 || !c.arg[at]) return unknown(c);
  if (!c.t->screens) return (void)rt_log("ctl: screens %s: not built yet (frame %llu)", c.arg, c.frame);
  c.t->screens(c.arg + at, n);
  rt_log("ctl: screens %s queued at frame %llu", c.arg, c.frame);
}

void dump(const Cmd &c) {
  if (!c.t->dump) return (void)rt_log("ctl: dump %s: not built yet (frame %llu)", c.arg, c.frame);
  // ctl_run lets no argument over 399 bytes through, so dir holds even one without blanks. The
  // folder ends at the first blank here.
  char dir[400], opt[8];
  int log_n = 0, ubo = 0, luts = 0;
  const int k = sscanf(c.arg, "%399s %7s %d", dir, opt, &log_n);
  if (k >= 2) {
    ubo = strcmp(opt, "ubo") == 0;
    luts = strcmp(opt, "lut") == 0;
    // The number counts only after "log": "out log 20" gives log_n = 20, while "out ubo 20" sets
    // ubo and leaves log_n at 0.
    if (strcmp(opt, "log") != 0 || k < 3) log_n = 0;
  }
  const int got = c.t->dump(dir, ubo, luts, log_n);
  if (got > 0)
    rt_log("ctl: dump %s queued at frame %llu", c.arg, c.frame);
  else if (got < 0)
    rt_log("ctl: dump %s refused: the folder cannot be written (frame %llu)", c.arg, c.frame);
  else
    rt_log("ctl: dump %s refused: one is pending (frame %llu)", c.arg, c.frame);
}

void flight(const Cmd &c) {
  if (c.t->flight && c.t->flight())
    rt_log("ctl: flight queued at frame %llu", c.frame);
  else
    rt_log("ctl: flight refused: KZV_FLIGHT is off");
}

void press(const Cmd &c) {
  // The table lets press come without an argument; the target then gets an empty line, not null,
  // and judges it itself.
  const char *line = c.arg ? c.arg : "";
  if (c.t->press && c.t->press(line))
    rt_log("ctl: press %s queued at frame %llu", line, c.frame);
  else
    rt_log("ctl: press %s: bad line (frame %llu)", line, c.frame);
}

void tex(const Cmd &c) {
  // Base 0 takes the radix from the prefix: "0x20" is 32 and "32" is 32 as well. The numbers of
  // mem are hex even without 0x.
  const u64 a = strtoull(c.arg, nullptr, 0);
  if (c.t->tex)
    c.t->tex(a);
  else
    rt_log("ctl: tex %#llx: not built yet (frame %llu)", (ull)a, c.frame);
}

// Writes guest bytes [a, a+n) to path: only a range that lies wholly in guest memory (no wrap
// past the end of the address space) and reads completely.
bool mem_write(const CtlTargets *t, u64 a, u64 n, const char *path) {
  // The sum wraps for a = 0xFFFFFFFFFFFFF000 and n = 0x2000: it gives 0x1000, below a, and is
  // refused. This test stays ahead of the commit, so that only a checked range is committed.
  if (n == 0 || a + n < a || !t->guest_range || !t->guest_range(a, n)) return false;
  if (t->commit) t->commit(a, n);
  void *buf = malloc(n);
  if (!buf) return false;
  // The && keeps a failed read from writing the file.
  const bool ok = plat_mem_read(a, buf, n) && plat_file_write(path, buf, n);
  free(buf);
  return ok;
}

void mem(const Cmd &c) {
  ull a = 0, n = 0;
  char path[400];
  if (sscanf(c.arg, "%llx %llx %399s", &a, &n, path) != 3 || !mem_write(c.t, a, n, path))
    return (void)rt_log("ctl: mem %s: needs ADDR SIZE PATH (hex) and a writable path", c.arg);
  rt_log("ctl: mem %#llx: %zu bytes to %s", a, (size_t)n, path);
}

void capture(const Cmd &c) {
  char dir[400];
  int frames = 2;
  if (sscanf(c.arg, "%399s %d", dir, &frames) < 1) return unknown(c);
  // Without a second field sscanf leaves the 2 in place; zero or a negative count falls back to it
  // too.
  if (frames <= 0) frames = 2;
  if (!c.t->capture) return (void)rt_log("ctl: capture %s: not built yet (frame %llu)", dir, c.frame);
  const int r = c.t->capture(dir, frames);
  if (r > 0)
    rt_log("ctl: capture %s (%d frames) queued at frame %llu", dir, frames, c.frame);
  else if (r < 0)
    rt_log("ctl: capture %s refused: the folder cannot be written", dir);
  else
    rt_log("ctl: capture refused: the run needs KZV_CAPTURE=1");
}

void seq(const Cmd &c) {
  if (c.t->seq)
    c.t->seq();
  else
    rt_log("ctl: seq (KZV_SEQ_WATCH off)");
}

void pause(const Cmd &c) {
  if (c.t->freeze) c.t->freeze(1, 0);
}

void resume(const Cmd &c) {
  if (c.t->freeze) c.t->freeze(0, 0);
}

// Freezes as pause does, but with a frame count above 0, where pause passes 0. No argument, or one
// that is no number, steps one frame.
void step(const Cmd &c) {
  long long n = c.arg ? strtoll(c.arg, nullptr, 10) : 1;
  if (n <= 0) n = 1;
  if (c.t->freeze) c.t->freeze(1, (i64)n);
}

void vram(const Cmd &c) {
  if (c.t->vram) c.t->vram();
  rt_log("ctl: vram at frame %llu", c.frame);
}

void trim(const Cmd &c) {
  long long mib = c.arg ? strtoll(c.arg, nullptr, 10) : 1024;
  if (mib <= 0) mib = 1024;
  // The video-memory line is logged on both sides of the relief, so the log shows its effect.
  if (c.t->vram) c.t->vram();
  // MiB to bytes: 512 becomes 536870912.
  if (c.t->relieve) c.t->relieve((u64)mib << 20, "ctl trim");
  if (c.t->vram) c.t->vram();
  rt_log("ctl: trim %llu MiB at frame %llu", (ull)mib, c.frame);
}

void frame(const Cmd &c) { rt_log("ctl: frame %llu", c.frame); }

void focus(const Cmd &c) {
  const char f = c.arg ? c.arg[0] : '1';
  if (f != '0' && f != '1') return unknown(c);
  if (c.t->focus) c.t->focus(f == '1');
  rt_log("ctl: focus %c at frame %llu", f, c.frame);
}

// needs_arg is what lets a handler use c.arg without a null check; a row with false needs a
// handler that copes with null.
struct Row {
  const char *word;
  bool needs_arg;
  void (*run)(const Cmd &);
};

constexpr Row kRows[] = {
    {"shot", true, shot},     {"screen", true, screen}, {"screens", true, screens}, {"dump", true, dump},
    {"flight", false, flight}, {"press", false, press},  {"tex", true, tex},         {"mem", true, mem},
    {"capture", true, capture}, {"seq", false, seq},     {"pause", false, pause},   {"resume", false, resume},
    {"step", false, step},     {"vram", false, vram},   {"trim", false, trim},     {"frame", false, frame},
    {"focus", true, focus},
};

}  // namespace

void ctl_run(const char *line) {
  char text[512];
  snprintf(text, sizeof text, "%s", line ? line : "");
  text[strcspn(text, "\r\n")] = 0;
  char word[16];
  int used = 0;
  // Leading blanks are skipped, and a blank line ends here without a reply. used is the offset
  // just past the word.
  if (sscanf(text, "%15s%n", word, &used) != 1) return;
  const char *rest = text + used;
  while (*rest == ' ' || *rest == '\t') ++rest;
  // Loaded once, so the whole command works on one record even if ctl_targets_set replaces it
  // meanwhile.
  const CtlTargets *t = ctl_targets();
  Cmd c{t, text, *rest ? rest : nullptr, t->frames ? (ull)t->frames() : 0};
  // A word longer than any command, or an argument cut short, would run something else.
  const bool long_word = text[used] && text[used] != ' ' && text[used] != '\t';
  for (const Row &r : kRows) {
    if (strcmp(word, r.word) != 0) continue;
    // 399 bytes is what the handlers' 400-byte buffers hold. The break leads to the unknown reply
    // below.
    if (long_word || (r.needs_arg && !c.arg) || (c.arg && strlen(c.arg) > 399)) break;
    return r.run(c);
  }
  unknown(c);
}
