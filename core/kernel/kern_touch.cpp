// What the early-read watch of guest memory asks the kernel inside its fault handler: whether the
// touching thread runs guest code (the runtime's own touches are counted apart and never wait for
// the GPU), and where that guest code was called from. Both run under the page lock: they take
// no lock and read guest memory only through copies that cannot fault.
#include "core/kernel/kern_int.h"
#include "core/memory/mem_early.h"

namespace {

int on_guest_thread(void) { return tcur() != nullptr; }

// x30, then the return addresses of the frame records that x29 chains; a record's next pointer
// must rise and be 8-aligned, so a broken chain ends the walk instead of looping.
int guest_return_addresses(u64 *lr, int max) {
  Cpu *c = kern_cpu();
  if (!c || max <= 0) return 0;
  int n = 0;
  lr[n++] = c->x[30];
  u64 fp = c->x[29];
  while (n < max && fp != 0 && fp % 8 == 0) {
    u64 rec[2];
    if (!plat_mem_peek(rec, fp, sizeof rec)) break;
    lr[n++] = rec[1];
    if (rec[0] <= fp || rec[0] % 8 != 0) break;
    fp = rec[0];
  }
  return n;
}

}  // namespace

void kern_touch_hooks(void) {
  mem_early_set_guest_test(on_guest_thread);
  mem_early_set_guest_frames(guest_return_addresses);
}
