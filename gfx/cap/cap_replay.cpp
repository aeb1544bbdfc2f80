#include "gfx/cap/cap.h"

#include "core/base/host.h"

// The graphics capture replayer.
int cap_replay_main(int argc, char **argv) {
  rt_log("cap: replaying captures is not built yet");
  return 1;
}
