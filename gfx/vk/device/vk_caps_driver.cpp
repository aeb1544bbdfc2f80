// The driver's version in its vendor's own numbering, for the capability lines.
#include <cstdio>

#include "gfx/vk/device/vk_device_int.h"

void vk_driver_version_text(u32 vendor, u32 v, char *out, size_t cap) {
  if (vendor == 0x8086)
    snprintf(out, cap, "%u.%u", v >> 14, v & 0x3fff);
  else if (vendor == 0x10de)
    snprintf(out, cap, "%u.%u.%u.%u", v >> 22, (v >> 14) & 0xff, (v >> 6) & 0xff, v & 0x3f);
  else
    snprintf(out, cap, "%u.%u.%u", v >> 22, (v >> 12) & 0x3ff, v & 0xfff);
}
