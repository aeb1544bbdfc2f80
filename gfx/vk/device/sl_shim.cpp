#include "core/base/host.h"

// The upscaling and latency bridge of one GPU vendor exists only on another operating system;
// here it is never loaded, so there is never anything to shut down.
void sl_shim_shutdown(void) {}

namespace {

// A fatal exit shuts the bridge down like a normal one.
[[maybe_unused]] const bool registered = (rt_on_fatal(sl_shim_shutdown), true);

}  // namespace
