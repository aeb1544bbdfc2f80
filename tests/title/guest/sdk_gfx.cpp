// The SDK's graphics bootstrap and its own program-builder functions. The runtime answers the
// bootstrap itself; these bodies run only when the game calls them.
#include "guest.h"

void sdk_gfx_BootstrapLoader(Cpu *c) { c->x[0] = 0; }
void sdk_gfx_ProgramBuilderInitialize(Cpu *c) { c->x[0] = 0x5b1; }
void sdk_gfx_ProgramBuilderSetDefaults(Cpu *c) { c->x[0] = 0x5b2; }
void sdk_gfx_ProgramBuilderSetShaders(Cpu *c) { c->x[0] = 0x5b3; }
