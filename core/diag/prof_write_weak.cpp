// The exit reports' writer until the statistics hub has its own: of the reports only the import
// census exists here. The hub's strong definition replaces this one.
#include "core/diag/impcensus.h"
#include "core/diag/prof.h"

__attribute__((weak)) void prof_write(void) { impcensus_write(); }
