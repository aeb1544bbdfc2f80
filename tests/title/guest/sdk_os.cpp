// The SDK's operating-system services.
#include "guest.h"

// vz::os::GetSystemTick(): the system counter.
void sdk_os_GetSystemTick(Cpu *c) { c->x[0] = rt_ticks(); }
