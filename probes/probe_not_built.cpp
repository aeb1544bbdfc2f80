// Self-test modes whose components do not exist yet. Each says so and fails: a mode that
// checked nothing must never read as passed.
#include <cstdio>

#include "probes/probes.h"

namespace {
int not_built(const char *name) {
  printf("%s: FAIL not built\n", name);
  return 1;
}
}  // namespace

int probe_audio(void) { return not_built("probe-audio"); }
