// The game's own program-builder functions: answered from the sdk module's sorted table of API
// functions, placed where the game version's row says.
#include <cstring>

#include "core/base/host.h"
#include "core/boot/gamelib.h"
#include "core/boot/ldr.h"
#include "gfx/qgx/procs/qgx_procs.h"

int qgx2_use_sdk_proc(const char *name) { return strncmp(name, "qgxProgramBuilder", 17) == 0; }

u64 qgx2_sdk_proc(const char *name) {
  if (strncmp(name, "qgx", 3) != 0) return 0;
  const RtLoaded *sdk = nullptr;
  for (int i = 0; i < ldr_count() && !sdk; ++i) {
    const RtLoaded *m = ldr_module(i);
    if (m && m->name && strcmp(m->name, "sdk") == 0) sdk = m;
  }
  if (!sdk) rt_fatal("qgx2: sdk module not loaded");
  const RtVersion *v = rt_version();
  const char *pool = reinterpret_cast<const char *>(sdk->base + v->sdk_name_pool);
  const u32 *offsets = reinterpret_cast<const u32 *>(sdk->base + v->sdk_name_offsets);
  const u64 *pointers = reinterpret_cast<const u64 *>(sdk->base + v->sdk_pointers);
  if (v->sdk_last_index < 0) return 0;
  const char *want = name + 3;
  // Unsigned bounds: hi = mid - 1 below 0 wraps and ends the search.
  u64 lo = 0, hi = static_cast<u64>(v->sdk_last_index);
  while (lo <= hi && hi != ~0ull) {
    u64 mid = (lo + hi) / 2;
    int d = strcmp(want, pool + offsets[mid]);
    if (d == 0) return pointers[mid];
    if (d < 0) {
      if (mid == 0) break;
      hi = mid - 1;
    } else {
      lo = mid + 1;
    }
  }
  return 0;
}
