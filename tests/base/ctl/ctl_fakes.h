// Targets of the command interpreter that only note what they were asked.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "core/base/ctl/ctl.h"
#include "platform/plat_thread.h"

// The state is static so that the captureless lambdas of all() reach it without an object. Tests
// in one process share it, so a test that changes an answer must put it back.
struct CtlFakes {
  static inline PlatMutex lock;
  static inline std::vector<std::string> calls;  // guarded by lock
  static inline u64 frame = 42;
  // 1 accepts; tests set 0, or -1 for dump and capture, to get the refusal replies.
  static inline int dump_ok = 1, flight_ok = 1, press_ok = 1, capture_ok = 1;
  static inline u64 guest_lo = 0, guest_hi = 0;

  static void note(const std::string &s) {
    plat_mutex_lock(&lock);
    calls.push_back(s);
    plat_mutex_unlock(&lock);
  }
  static std::string fmt(const char *f, ...) __attribute__((format(printf, 1, 2))) {
    // Longer texts are cut to 599 characters.
    char b[600];
    va_list ap;
    va_start(ap, f);
    vsnprintf(b, sizeof b, f, ap);
    va_end(ap);
    return b;
  }
  // Swaps under the lock, so a call noted meanwhile lands either in this list or in the next.
  static std::vector<std::string> take() {
    plat_mutex_lock(&lock);
    std::vector<std::string> v;
    v.swap(calls);
    plat_mutex_unlock(&lock);
    return v;
  }
  static CtlTargets all() {
    CtlTargets t{};
    t.frames = [] { return frame; };
    t.shot = [](const char *p) { note(fmt("shot %s", p)); };
    t.screen = [](const char *p) { note(fmt("screen %s", p)); };
    t.screens = [](const char *d, int n) { note(fmt("screens %d %s", n, d)); };
    // The comma notes the call before the answer is given, so refused commands are recorded too.
    t.dump = [](const char *d, int u, int l, int n) { return note(fmt("dump %s %d %d %d", d, u, l, n)), dump_ok; };
    t.flight = [] { return note("flight"), flight_ok; };
    t.press = [](const char *l) { return note(fmt("press %s", l)), press_ok; };
    t.tex = [](u64 a) { note(fmt("tex %#llx", (unsigned long long)a)); };
    // Compares n with the room left, as a + n could wrap. Sixteen bytes before guest_hi, 0x10 fits
    // and 0x11 does not.
    t.guest_range = [](u64 a, u64 n) { return (int)(a >= guest_lo && a <= guest_hi && n <= guest_hi - a); };
    t.commit = [](u64 a, u64 n) { note(fmt("commit %#llx %#llx", (unsigned long long)a, (unsigned long long)n)); };
    t.capture = [](const char *d, int n) { return note(fmt("capture %s %d", d, n)), capture_ok; };
    t.seq = [] { note("seq"); };
    t.freeze = [](int on, i64 n) { note(fmt("freeze %d %lld", on, (long long)n)); };
    t.vram = [] { note("vram"); };
    t.relieve = [](u64 b, const char *why) { note(fmt("relieve %llu %s", (unsigned long long)b, why)); };
    t.focus = [](int in) { note(fmt("focus %d", in)); };
    return t;
  }
};
