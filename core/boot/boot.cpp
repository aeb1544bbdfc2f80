#include "core/base/host.h"

// Turns the configured process into a running game.
void rt_boot(void) { rt_fatal("boot: the game boot is not built yet"); }
