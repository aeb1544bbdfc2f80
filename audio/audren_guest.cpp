#include "audio/audren_int.h"
#include "core/base/host.h"

// The guest address space: nothing the game hands over lies outside it.
u64 audren_guest_lo = 1;
u64 audren_guest_hi = 0x8000000000ull;

void *audren_guest(u64 addr, u64 size) {
  if (addr < audren_guest_lo || addr + size < addr || addr + size > audren_guest_hi)
    rt_fatal("audio: client buffer %#llx+%#llx", (unsigned long long)addr, (unsigned long long)size);
  return reinterpret_cast<void *>(addr);
}
