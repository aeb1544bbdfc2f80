#pragma once
// Settings the GPU diagnostics share the shape of.
#include <cstdlib>
#include <cstring>

#include "platform/plat_types.h"

// Up to max hexadecimal numbers separated by commas (call sites, guest addresses) into out; an
// empty item or a lone 0 ends the list (so "0" turns the setting off). Returns how many were read.
inline int vk_diag_hex_list(const char *v, u64 *out, int max) {
  int n = 0;
  for (const char *p = v; p && n < max;) {
    const char *end = strchr(p, ',');
    const size_t len = end ? (size_t)(end - p) : strlen(p);
    if (len == 0 || (len == 1 && *p == '0')) break;
    out[n++] = strtoull(p, nullptr, 16);
    if (!end) break;
    p = end + 1;
  }
  return n;
}
