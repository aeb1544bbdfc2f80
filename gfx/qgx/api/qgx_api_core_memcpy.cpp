// The game's memcpy: large copies may read what the GPU wrote, so the back end gets the chance
// to bring those bytes back to guest memory first.
#include <cstring>

#include "cpu/cpu.h"
#include "cpu/hostfn.h"
#include "gfx/qgx/api/qgx_api_core_int.h"
#include "gfx/qgx/host/gfx.h"

void ov_memcpy(Cpu *c) {
  void *dst = arg_p(c, 0);
  const void *src = arg_p(c, 1);
  u64 n = arg_x(c, 2);
  // Small copies are frequent and never read GPU results: they pay nothing.
  if (n >= 1024) gfx_backend()->guest_read((u64)(uintptr_t)src, n);
  // The game's callers rely on overlapping ranges working.
  memmove(dst, src, n);
  ret_x(c, (u64)(uintptr_t)dst);
}
HOST_OVERRIDE("memcpy", ov_memcpy);
