// Command-buffer calls that only steer the console's own hardware (tiled caches, compression of
// depth data, subpixel and dilation tuning, discards of target contents). The replay has no
// such hardware to steer and draws the same picture without them, so they are accepted, counted
// and append nothing.
#include "gfx/qgx/procs/qgx_procs.h"

namespace {

void accept(Cpu *) {}

}  // namespace

QGX_ENTRY(qgxCommandBufferSetConservativeRasterDilate, accept);
QGX_ENTRY(qgxCommandBufferSetTiledCacheAction, accept);
QGX_ENTRY(qgxCommandBufferSetTiledCacheTileSize, accept);
QGX_ENTRY(qgxCommandBufferSetSubpixelPrecisionBias, accept);
QGX_ENTRY(qgxCommandBufferDiscardColor, accept);
QGX_ENTRY(qgxCommandBufferDiscardDepthStencil, accept);
QGX_ENTRY(qgxCommandBufferSaveZCullData, accept);
QGX_ENTRY(qgxCommandBufferRestoreZCullData, accept);
QGX_ENTRY(qgxCommandBufferOverrideSubtileSize, accept);
QGX_ENTRY(qgxCommandBufferSetZCullZF32CompressionEnable, accept);
