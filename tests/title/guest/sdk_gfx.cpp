// The SDK's graphics bootstrap. Without the graphics front end no procedure is known.
#include "guest.h"

void sdk_gfx_BootstrapLoader(Cpu *c) { c->x[0] = 0; }
