/*
 * Prints a formatted failure line and counts it; va_end stays with the caller.
 */
#include "probes/probe_fail.h"

#include <cstdio>

void probe_vfail(int *failures, const char *fmt, va_list ap) {
  printf("  FAIL: ");
  vprintf(fmt, ap);
  printf("\n");
  ++*failures;
}
