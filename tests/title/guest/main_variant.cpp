// The opening and the end shared by the mains of the test variants.
#include "tests/title/guest/guest.h"
#include "tests/title/guest/sdk_os.h"

void main_variant_boot(Cpu *c) {
  guest_call(c, title::main::plt_subsdk0_value, title::main::vz_main + 0x8);
  guest_call(c, title::main::plt_subsdk1_value, title::main::vz_main + 0xC);
  c->x[30] = title::main::vz_main + 0x14;
  main_gfx_boot(c);
  c->x[30] = title::main::vz_main + 0x18;
}

void main_variant_end(Cpu *c, u64 text, bool ok, u64 step, const char *line) {
  guest_say(c, title::main::vz_main + 0x1C, text, line);
  if (ok) {
    c->x[0] = 0;
    rt_svc(c, SVC_EXIT_PROCESS, title::main::vz_main + 0x20);
    return;
  }
  // The SDK's abort: the failed step is the result word the Break reports.
  guest_ref<u32>(text) = (u32)step;
  c->x[0] = 0;
  c->x[1] = text;
  c->x[2] = 4;
  rt_svc(c, SVC_BREAK, title::main::vz_main + 0x24);
}
