// TEMPORARY stand-ins until the kernel is built: weak definitions only, replaced by the real ones
// at link time. Delete this file when the kernel is in the tree.
#include "core/base/host.h"
#include "cpu/kern_link.h"

// Kernel side: no guest threads, hence no virtual cores and no preemption requests.
__attribute__((weak)) void kern_checkpoint(void) {}
__attribute__((weak)) int kern_core_away(void) { return 0; }
__attribute__((weak)) void kern_core_back(int *away) { *away = 0; }
__attribute__((weak)) int kern_host_track = 0;
__attribute__((weak)) void kern_host_left(RtThread *t) {}
__attribute__((weak)) u32 prof_render_tid = 0;
