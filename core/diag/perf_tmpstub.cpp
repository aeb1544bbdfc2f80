// TEMP stub: replaced by the performance meter.
#include "core/diag/perf.h"
#include "platform/plat_clock.h"

u64 perf_begin(void) { return plat_now_ns(); }
void perf_end(int, u64) {}
