// The game: its entry point and its graphics bootstrap call.
#include "guest.h"

void main_vzMain(Cpu *c) {
  GuestSaved saved(c);
  guest_call(c, title::main::plt_subsdk0_value, title::main::vz_main + 0x8);
  guest_call(c, title::main::plt_subsdk1_value, title::main::vz_main + 0xC);
  c->x[30] = title::main::vz_main + 0x10;
  main_fs_boot(c);
  c->x[30] = title::main::vz_main + 0x14;
  main_gfx_boot(c);
  // The game's sound starts once its graphics are up, on a thread of its own.
  c->x[30] = title::main::vz_main + 0x18;
  main_audio_boot(c);
  // The game draws frames until the runtime ends it; it comes back only when a step failed.
  c->x[0] = 0;
  c->x[30] = title::main::vz_main + 0x1C;
  main_gfx_loop(c);
  // The game ends through the kernel.
  c->x[0] = 0;
  rt_svc(c, SVC_EXIT_PROCESS, title::main::vz_main + 0x20);
}

void main_gfx_boot(Cpu *c) {
  GuestSaved saved(c);
  c->x[0] = title::main::qgx_proc_name;
  guest_call(c, title::main::plt_qgx_bootstrap_loader, title::main::gfx_boot + 0x14);
}
