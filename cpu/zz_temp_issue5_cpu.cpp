// TEMPORARY stand-ins until the loader branch and the kernel are merged: weak definitions only,
// replaced by the real ones at link time. Delete this file once both are in the tree.
#include "core/base/host.h"
#include "core/boot/gamelib.h"
#include "core/boot/loader.h"
#include "cpu/dispatch.h"
#include "cpu/kern_link.h"

// Loader side: no game code bound.
__attribute__((weak)) int rt_game_present(void) { return 0; }
__attribute__((weak)) const RtGame *rt_game(void) {
  rt_fatal("game code: the game code library binding is not in this tree yet");
}
__attribute__((weak)) int rt_linked_modules(RtModule *out, int max) { return 0; }
__attribute__((weak)) int ldr_count(void) { return 0; }
__attribute__((weak)) const RtLoaded *ldr_module(int i) { return nullptr; }

// Kernel side: no guest threads, hence no virtual cores and no preemption requests.
__attribute__((weak)) void kern_checkpoint(void) {}
__attribute__((weak)) int kern_core_away(void) { return 0; }
__attribute__((weak)) void kern_core_back(int *away) { *away = 0; }
__attribute__((weak)) int kern_host_track = 0;
__attribute__((weak)) void kern_host_left(RtThread *t) {}
__attribute__((weak)) u32 prof_render_tid = 0;
