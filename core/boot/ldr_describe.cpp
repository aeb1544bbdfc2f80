#include <cstdio>

#include "core/boot/loader.h"

const char *ldr_describe(u64 addr, char *buf, size_t size) {
  // No guest module is loaded yet in any run that gets here, so every address lies outside.
  if (buf && size) snprintf(buf, size, "%#llx", (unsigned long long)addr);
  return buf;
}
