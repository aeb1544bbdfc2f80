// The solid fragment shader that stands in for fragment shaders under KZV_FS_SOLID.
#include <cstdio>
#include <cstring>

#include "core/base/cfg.h"
#include "gfx/vk/pipe/build/build_int.h"

// #version 450
// layout(location = 0) out vec4 c0;
// layout(location = 1) out vec4 c1;
// void main() { c0 = vec4(1.0, 0.0, 1.0, 1.0); c1 = vec4(1.0, 0.0, 1.0, 1.0); }
// compiled for Vulkan 1.0 without debug information.
const u32 solid_spv[SOLID_SPV_WORDS] = {
    0x07230203, 0x00010000, 0x0008000b, 0x0000000e, 0x00000000, 0x00020011,
    0x00000001, 0x0006000b, 0x00000001, 0x4c534c47, 0x6474732e, 0x3035342e,
    0x00000000, 0x0003000e, 0x00000000, 0x00000001, 0x0007000f, 0x00000004,
    0x00000004, 0x6e69616d, 0x00000000, 0x00000009, 0x0000000d, 0x00030010,
    0x00000004, 0x00000007, 0x00040047, 0x00000009, 0x0000001e, 0x00000000,
    0x00040047, 0x0000000d, 0x0000001e, 0x00000001, 0x00020013, 0x00000002,
    0x00030021, 0x00000003, 0x00000002, 0x00030016, 0x00000006, 0x00000020,
    0x00040017, 0x00000007, 0x00000006, 0x00000004, 0x00040020, 0x00000008,
    0x00000003, 0x00000007, 0x0004003b, 0x00000008, 0x00000009, 0x00000003,
    0x0004002b, 0x00000006, 0x0000000a, 0x3f800000, 0x0004002b, 0x00000006,
    0x0000000b, 0x00000000, 0x0007002c, 0x00000007, 0x0000000c, 0x0000000a,
    0x0000000b, 0x0000000a, 0x0000000a, 0x0004003b, 0x00000008, 0x0000000d,
    0x00000003, 0x00050036, 0x00000002, 0x00000004, 0x00000000, 0x00000003,
    0x000200f8, 0x00000005, 0x0003003e, 0x00000009, 0x0000000c, 0x0003003e,
    0x0000000d, 0x0000000c, 0x000100fd, 0x00010038,
};

// Bytes are taken from each word lowest first by shifting, so the hash does not depend on the
// host's byte order: 0x07230203 feeds 03, 02, 23, 07. With n zero the starting value is returned.
u64 spirv_fnv1a(const u32 *w, size_t n) {
  u64 h = 0xcbf29ce484222325ull;
  for (size_t i = 0; i < n; ++i)
    for (int b = 0; b < 4; ++b) {
      h ^= (w[i] >> (8 * b)) & 0xFF;
      h *= 0x100000001b3ull;
    }
  return h;
}

// An unset or empty setting returns before any hashing. Apart from "all", the setting is searched
// as plain text for the hash, so it can list several hashes with any separator between them.
int fs_solid_wanted(const u32 *w, size_t n) {
  const char *v = cfg_get("KZV_FS_SOLID");
  if (!v || !*v) return 0;
  if (strcmp(v, "all") == 0) return 1;
  char hex[17];
  // Padded to 16 lowercase digits, which with the terminator fill hex exactly; an entry in the
  // setting needs its leading zeros and lowercase letters to match.
  snprintf(hex, sizeof hex, "%016llx", (unsigned long long)spirv_fnv1a(w, n));
  return strstr(v, hex) != nullptr;
}
