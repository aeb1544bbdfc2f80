#include <cstdio>

#include "probes/probes.h"

int probe_cfg(void) {
  printf("probe-cfg: FAIL not built\n");
  return 1;
}
