// The diagnostics' list and window settings on arbitrary bytes: the profiler's sampling window
// (KZV_PROFILE_FRAMES) and the capture hook's frame list (KZV_RDOC). A window that is taken is
// never empty; a list never holds more than its limit, and each number it holds is spelled at
// its place in the value.
//
// Seeds (the documented forms and their near misses) are written by the build into
// <build>/fuzz/seeds/diag_keys:
//   fuzz_diag_keys corpus/ <build>/fuzz/seeds/diag_keys
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/diag/prof_sampler_int.h"
#include "core/diag/rdoc_int.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string v((const char *)data, size);  // settings are C strings: cut at a NUL
  const char *s = v.c_str();

  ProfCfg c{};
  if (prof_frames_parse(s, &c)) {
    if (c.frames_set == c.world_set) abort();
    if (c.frames_set && !(c.frame_lo < c.frame_hi)) abort();
    if (c.world_set && !(c.world_lo >= 0 && c.world_lo < c.world_hi)) abort();
  } else if (c.frames_set || c.world_set) {
    abort();
  }

  u64 t[RDOC_MAX_TARGETS];
  const int n = rdoc_parse_targets(s, t);
  if (n < 0 || n > RDOC_MAX_TARGETS) abort();
  const char *p = s;
  for (int i = 0; i < n; ++i) {
    char want[24];
    const int len = snprintf(want, sizeof want, "%llu", (unsigned long long)t[i]);
    // Leading zeros are allowed: skip them down to the number's own digits.
    while (*p == '0' && p[1] >= '0' && p[1] <= '9') ++p;
    if (strncmp(p, want, (size_t)len) != 0) abort();
    p += len;
    if (i + 1 < n && *p++ != ',') abort();
  }
  return 0;
}
