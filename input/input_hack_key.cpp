// Keyboard input is not built yet: no hotkey is ever held. Tests press them through input_int.h.
#include <atomic>

#include "input/input.h"
#include "input/input_int.h"

namespace {

std::atomic<unsigned> held{0};

}  // namespace

int input_hack_key(int which) {
  if (which < 0 || which > 2) return 0;
  return (held.load(std::memory_order_relaxed) >> which) & 1;
}

void input_test_hack_keys(unsigned mask) { held.store(mask, std::memory_order_relaxed); }
