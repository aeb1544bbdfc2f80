// Entries with a fixed answer: features this runtime does not have (fast-clear registers, ray
// tracing memory, colour spaces, HDR metadata, coverage truncation) report themselves absent, and
// a queue's wait on a sync needs nothing because submissions already run in order.
#include "gfx/qgx/procs/qgx_procs.h"

namespace {

void zero(Cpu *c) { ret_x(c, 0); }
void one(Cpu *c) { ret_x(c, 1); }

// x1: where the 32-bit size goes, or 0.
void ray_tracing_memory_size(Cpu *c) {
  if (u32 *p = arg_p<u32>(c, 1)) *p = 0;
  ret_x(c, 0);
}

// 0.0 to each float out-parameter from argument 1 on; a zero address is skipped. Beyond the
// eighth argument the addresses come from the guest stack.
void zero_floats(Cpu *c, int count) {
  for (int i = 1; i <= count; ++i)
    if (float *p = arg_p<float>(c, i)) *p = 0.0f;
}
void hdr_content(Cpu *c) { zero_floats(c, 2); }
void hdr_display(Cpu *c) { zero_floats(c, 10); }

}  // namespace

QGX_ENTRY(qgxDeviceRegisterFastClearColorIndex, zero);
QGX_ENTRY(qgxDeviceRegisterFastClearColoriIndex, zero);
QGX_ENTRY(qgxDeviceRegisterFastClearColoruiIndex, zero);
QGX_ENTRY(qgxDeviceRegisterFastClearStencil, zero);
QGX_ENTRY(qgxQueueGetTotalRayTracingMemoryUsed, zero);
QGX_ENTRY(qgxQueueBuilderGetRayTracingMemorySize, ray_tracing_memory_size);
QGX_ENTRY(qgxWindowBuilderGetColorSpace, zero);
QGX_ENTRY(qgxMultisampleStateGetCoverageTruncationEnable, zero);
QGX_ENTRY(qgxQueueWaitSync, one);
QGX_ENTRY(qgxWindowBuilderGetHdrContentMetadata, hdr_content);
QGX_ENTRY(qgxWindowGetHdrContentMetadata, hdr_content);
QGX_ENTRY(qgxWindowBuilderGetHdrDisplayMetadata, hdr_display);
QGX_ENTRY(qgxWindowGetHdrDisplayMetadata, hdr_display);
