// qgxDeviceGetProcAddress(device, name): the same answer as the bootstrap gives.
#include "gfx/qgx/procs/qgx_procs.h"

void qgxp_qgxDeviceGetProcAddress(Cpu *c) { ret_x(c, qgx_proc_address(arg_p<const char>(c, 1))); }

QGX_ENTRY_RAW(qgxDeviceGetProcAddress, qgxp_qgxDeviceGetProcAddress);
