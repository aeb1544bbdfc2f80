// Exported entry points whose components are not built yet.
#include "cpu/exports.h"

// Function-entry hooks feed the sequence watch, which is not built; profiling stays off until then.
extern "C" void fnprof_hit(u64 addr, u64 lr, u64 x0) {}
