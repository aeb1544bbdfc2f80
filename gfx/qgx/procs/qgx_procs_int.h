// Test hooks of the procedure table.
#pragma once

#include "gfx/qgx/procs/qgx_procs.h"

// The table as registered: rows sorted by name; *n the rows filled.
const Proc *qgx_procs_table(int *n);
// The entry point that registration gave the API name (the implementation or the default
// body), or NULL for a name that is not an API name. Valid after qgx_procs_register.
GuestFn qgx_proc_entry(const char *name);
// The default body shared by every unimplemented name: reads its own slot's name and ends the
// process with "QGX <name> is not implemented".
void qgx_default_entry(Cpu *c);
