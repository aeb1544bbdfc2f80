// The two middleware modules.
#include "guest.h"

void subsdk0_value(Cpu *c) { c->x[0] = 0x50B0; }
void subsdk1_value(Cpu *c) { c->x[0] = 0x50B1; }
void subsdk1_ctor_0(Cpu *) { ++guest_ref<u32>(title::subsdk1::ctor_runs); }
