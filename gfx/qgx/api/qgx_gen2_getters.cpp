// Getters of fields that the device, memory-pool and buffer entries keep in their records.
#include "gfx/qgx/api/qgx_obj.h"
#include "gfx/qgx/procs/qgx_procs.h"

namespace {

void device_flags(Cpu *c) { ret_x(c, arg_p<const dev_t_>(c, 0)->flags); }
void device_builder_flags(Cpu *c) { ret_x(c, arg_p<const dev_builder_t>(c, 0)->flags); }
void pool_builder_device(Cpu *c) { ret_x(c, arg_p<const pool_builder_t>(c, 0)->dev); }
void buffer_builder_device(Cpu *c) { ret_x(c, arg_p<const buf_builder_t>(c, 0)->dev); }

}  // namespace

QGX_ENTRY(qgxDeviceGetFlags, device_flags);
QGX_ENTRY(qgxDeviceBuilderGetFlags, device_builder_flags);
QGX_ENTRY(qgxMemoryPoolBuilderGetDevice, pool_builder_device);
QGX_ENTRY(qgxBufferBuilderGetDevice, buffer_builder_device);
