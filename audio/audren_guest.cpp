#include "audio/audren.h"
#include "core/base/host.h"

// The top of the guest address space: nothing the game hands over can end above it.
static constexpr u64 kGuestTop = 0x8000000000ull;

void *audren_guest(u64 addr, u64 size) {
  if (addr == 0 || addr + size < addr || addr + size > kGuestTop)
    rt_fatal("audio: client buffer %#llx+%#llx", (unsigned long long)addr, (unsigned long long)size);
  return reinterpret_cast<void *>(addr);
}
