// Closing the window ends the program the way the game's own exit does: the functions of a
// normal end (the pipeline cache among them), then the save store's exit flush, which retries a
// failed last commit; a flush that still fails gives a non-zero exit code.
#include <cstdio>

#include "core/base/host.h"
#include "core/kernel/kern.h"
#include "gfx/present/win/gfx_win_int.h"
#include "platform/plat_proc.h"

std::atomic<void (*)(int code)> gfx_win_test_exit{nullptr};

namespace {

int close_code(void) {
  rt_log("gfx: window closed; exiting");
  // A test that replaces the exit keeps its process: nothing is finished for it.
  if (!gfx_win_test_exit.load(std::memory_order_acquire)) rt_exit_run();
  int code = 0;
  if (kern_exit_flush && !kern_exit_flush()) {
    code = KERN_EXIT_SAVE_FAILED;
    rt_log("gfx: the final save flush FAILED; the last saved progress may be lost; exiting with code %d", code);
  }
  fflush(nullptr);
  return code;
}

}  // namespace

void gfx_win_close(void) {
  const int code = close_code();
  if (void (*hook)(int) = gfx_win_test_exit.load(std::memory_order_acquire)) {
    hook(code);
    return;
  }
  plat_exit(code);
}

void gfx_window_closed(void) { plat_exit(close_code()); }
