// The SDK's start-up: vz::init::Start and the module set-up it runs before the game's main.
#include "guest.h"

// x0: the main thread's handle; x1: 0; x2, x3, x4: the loader's callbacks (modules linked, run
// the module constructors, run the module finalizers). Does not return while the game runs.
void sdk_init_Start(Cpu *c) {
  GuestSaved saved(c);
  c->x[19] = c->x[2];
  c->x[20] = c->x[3];
  c->x[21] = c->x[4];
  c->x[22] = c->x[0];
  guest_call(c, title::sdk::plt_initialize_sdk_module, title::sdk::start + 0x10);
  c->x[0] = c->x[22];  // the operating-system layer learns the main thread's handle
  guest_call(c, title::sdk::plt_os_initialize, title::sdk::start + 0x14);
  guest_call(c, c->x[19], title::sdk::start + 0x18);
  guest_call(c, c->x[20], title::sdk::start + 0x1C);
  guest_call(c, title::sdk::plt_startup, title::sdk::start + 0x20);
  c->x[0] = 0;
  c->x[1] = 0;
  guest_call(c, title::sdk::plt_main_entry, title::sdk::start + 0x28);
  // The game's main returned: the process ends.
  c->x[0] = 0;
  rt_svc(c, SVC_EXIT_PROCESS, title::sdk::start + 0x2C);
}

void sdk_init_InitializeSdkModule(Cpu *) {}
void sdk_init_Startup(Cpu *) {}

void sdk_ctor_0(Cpu *) { ++guest_ref<u32>(title::sdk::ctor_runs); }
void sdk_ctor_1(Cpu *) { ++guest_ref<u32>(title::sdk::ctor_runs); }
