/*
 * Boots the title in a child process that ends through an exit hook.
 */
#include "tests/vk/exec/frame/title_run.h"

#include <unistd.h>

#include <cstdio>

#include "core/boot/rt_entry.h"
#include "gfx/vk/replay/vk_backend.h"
#include "tests/support/title_child.h"

void vkframe_title_finish(void) {
  replay_drain(DR_FINISH);
  vk_present_drain();
  // _exit does not flush stdio, so buffered lines would be lost.
  fflush(stdout);
  _exit(0);
}

ChildResult run_vkframe_title(const std::string &profile, const std::vector<std::string> &settings) {
  return run_in_child([&] {
    alarm(600);
    child_title_env(KZV_TITLE_VKFRAME_DIR, profile);
    for (const std::string &s : settings) child_setting(s);
    rt_on_exit(vkframe_title_finish);
    char arg0[] = "kzv";
    char *argv[] = {arg0, nullptr};
    rt_main(1, argv);
    // Reached only if rt_main returns; 3 marks that as failure.
    _exit(3);
  });
}
