// main's plain constructors: each counts its runs.
#include "guest.h"

#define MAIN_CTOR(k) \
  void main_ctor_##k(Cpu *) { ++guest_ref<u32>(title::main::ctor_runs); }
MAIN_CTOR(0)
MAIN_CTOR(1)
MAIN_CTOR(2)
MAIN_CTOR(3)
MAIN_CTOR(4)
MAIN_CTOR(5)
MAIN_CTOR(6)
MAIN_CTOR(7)
