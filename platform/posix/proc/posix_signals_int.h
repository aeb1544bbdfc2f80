// Signal numbers the platform layer claims for itself.
#pragma once

#include <signal.h>

// Stops another thread so its context can be read and changed.
inline int posix_intr_signal() { return SIGRTMIN + 1; }
