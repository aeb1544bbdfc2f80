// What the host-function window asks of the loader and the game code library. The CPU bridge
// sits below both, so instead of calling them it is handed these answers when the program loads,
// before any guest module can be loaded or the window sealed.
#include "core/boot/gamelib.h"
#include "core/boot/ldr.h"
#include "core/patch/patch.h"
#include "cpu/hostfn.h"

namespace {

const HostfnGame kGame = {ldr_describe, ldr_count, rt_linked_modules, rt_patch_hosts};

__attribute__((constructor)) void hand_game_to_hostfn(void) { hostfn_set_game(&kGame); }

}  // namespace
