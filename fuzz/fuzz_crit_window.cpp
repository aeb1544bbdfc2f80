// The recording window setting (KZV_CRIT) comes from the environment or the settings file: any
// text must be refused or accepted with a window that records something, never crash.
#include <cstdlib>
#include <cstring>

#include "core/kernel/kern_diag_int.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t n) {
  char buf[256];
  if (n >= sizeof buf) n = sizeof buf - 1;
  memcpy(buf, data, n);
  buf[n] = 0;
  CritWindow w;
  const char *why = nullptr;
  if (crit_window_parse(buf, &w, &why)) {
    if (w.world ? !(w.wlo >= 0 && w.wlo < w.whi) : !(w.lo < w.hi)) abort();
  } else if (!why || !*why) {
    abort();
  }
  return 0;
}
