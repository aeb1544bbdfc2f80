// The seed hook: the game's random generators ask it for their seed instead of the system tick.
#include "core/boot/gamelib.h"
#include "core/hack/hack.h"
#include "core/patch/patch_int.h"

void host_seed_tick(Cpu *c) {
  const RtVersion *v = rt_version();
  u64 lr = c->x[30];
  // The two constructors that run at start keep their generator object on the stack; mixing in
  // its word tells apart the generators that share a constructor.
  const u64 ctor = rt_main_addr(v->random_ctor_lr), ctor2 = rt_main_addr(v->random_ctor2_lr);
  if (ctor && lr == ctor) {
    lr ^= *reinterpret_cast<const u64 *>(c->sp + 8) * 2;
  } else if (ctor2 && lr == ctor2) {
    lr ^= *reinterpret_cast<const u64 *>(c->sp) * 2;
  }
  c->x[0] = seed_tick(lr);
}
