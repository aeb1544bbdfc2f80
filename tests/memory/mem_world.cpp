/*
 * Sets up the shared layout and runs test bodies in children.
 */
#include "tests/memory/mem_world.h"

#include <mutex>

void mem_world() {
  static std::once_flag once;
  std::call_once(once, [] { mem_reserve_layout(kModsLo, kModsEnd); });
}

std::string in_child(const std::function<void()> &body) {
  mem_world();
  ChildResult r = run_in_child([&] {
    body();
    // _exit does not flush stdio, so buffered output would be lost to the parent.
    fflush(stdout);
    fflush(stderr);
    _exit(::testing::Test::HasFailure() ? 1 : 0);
  });
  EXPECT_EQ(r.exit_code, 0) << r.output;
  return r.output;
}

int page_state(u64 a) {
  u64 end;
  return plat_mem_state(a, a + 1, &end);
}
