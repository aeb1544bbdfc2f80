// Command-buffer settings the replay keeps no equivalent of: colour reduction tunes the console's
// own colour compression, and the shader scratch memory and patch size are console-side resources
// of shaders the replay runs its own way. They are accepted and counted, and append nothing.
#include "gfx/qgx/procs/qgx_procs.h"

namespace {

void accept(Cpu *) {}

}  // namespace

QGX_ENTRY(qgxCommandBufferSetColorReductionEnable, accept);
QGX_ENTRY(qgxCommandBufferSetColorReductionThresholds, accept);
QGX_ENTRY(qgxCommandBufferSetShaderScratchMemory, accept);
QGX_ENTRY(qgxCommandBufferSetPatchSize, accept);
