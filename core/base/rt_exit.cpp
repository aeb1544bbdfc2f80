// Functions run at a normal end of the program. The process ends with _exit, which runs no
// handlers of the C library, so the ends that are not failures call this list themselves.
#include <atomic>

#include "core/base/host.h"
#include "platform/plat_thread.h"

namespace {

// Constant-initialised, so adding from a static constructor of another file is safe.
constexpr int kExitHooks = 8;
void (*exit_hook[kExitHooks])(void);
std::atomic<int> exit_hooks{0};
std::atomic<int> exit_ran{0};
PlatMutex exit_add_lock;

}  // namespace

void rt_on_exit(void (*fn)(void)) {
  plat_mutex_lock(&exit_add_lock);
  int i = exit_hooks.load(std::memory_order_relaxed);
  if (i >= kExitHooks) {
    plat_mutex_unlock(&exit_add_lock);
    rt_fatal("host: more than %d functions to run at the end of the program", kExitHooks);
  }
  exit_hook[i] = fn;
  exit_hooks.store(i + 1, std::memory_order_release);
  plat_mutex_unlock(&exit_add_lock);
}

void rt_exit_run(void) {
  if (exit_ran.exchange(1)) return;
  int n = exit_hooks.load(std::memory_order_acquire);
  for (int i = 0; i < n; ++i) exit_hook[i]();
}
