/*
 * Sets up guest memory and runs test bodies in child processes. The layout is reserved before the
 * child starts, so addresses a test computes from heap() beforehand hold inside it. Settings and
 * heap commits happen in the child, whose output and exit code come back to the test.
 */
#include "tests/gfxwatch/watch_world.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "core/memory/memory.h"
#include "core/memory/memory_int.h"
#include "tests/support/child.h"

namespace {

constexpr u64 kModsLo = 0x7000000000ull;
constexpr u64 kModsEnd = 0x7001000000ull;

void set(const char *key, const char *value) {
  // Unsetting matters too: a value inherited from the caller's environment would otherwise reach
  // the child.
  if (value) setenv(key, value, 1);
  else unsetenv(key);
}

void world() {
  static std::once_flag once;
  std::call_once(once, [] { mem_reserve_layout(kModsLo, kModsEnd); });
}

}  // namespace

u64 heap() {
  world();
  return mem_layout()->heap.base;
}

std::string watch_child(const char *write_watch, const char *spirv_dump, const char *gen_watch,
                        const std::function<void()> &body) {
  world();
  ChildResult r = run_in_child([&] {
    set("KZV_WRITE_WATCH", write_watch);
    set("KZV_SPIRV_DUMP", spirv_dump);
    set("KZV_GEN_WATCH", gen_watch);
    EXPECT_EQ(mem_set_heap_size(4 * kMiB, nullptr), 0u);
    poke(heap(), 0);  // lazy commit takes the first 2 MiB
    EXPECT_EQ(page_state(heap() + 2 * kMiB - kPage), PLAT_PROT_RW);
    // The second half must stay uncommitted, since tests count writable pages.
    EXPECT_NE(page_state(heap() + 2 * kMiB), PLAT_PROT_RW);
    body();
    // _exit does not flush stdio, so buffered output would be lost.
    fflush(stdout);
    fflush(stderr);
    _exit(::testing::Test::HasFailure() ? 1 : 0);
  });
  EXPECT_EQ(r.exit_code, 0) << r.output;
  return r.output;
}

size_t count(const std::string &s, const std::string &what) {
  size_t n = 0;
  for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
  return n;
}

int page_state(u64 a) {
  u64 end;
  return plat_mem_state(a, a + 1, &end);
}

std::string hex(u64 v) {
  char b[24];
  snprintf(b, sizeof b, "%#llx", (unsigned long long)v);
  return b;
}

// Volatile keeps the compiler from dropping or merging stores.
void poke(u64 a, u64 v) { *reinterpret_cast<volatile u64 *>(a) = v; }
