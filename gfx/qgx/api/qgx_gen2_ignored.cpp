// Setters of features this runtime does not have. Some are accepted silently; the others log
// once per process what the game asked for, so a capture shows which features a title touches
// without a line per frame.
#include <atomic>

#include "core/base/host.h"
#include "gfx/qgx/procs/qgx_procs.h"

namespace {

void nothing(Cpu *) {}

// x1 as the game passed it, logged at the first call of the entry only.
#define QGX2_IGNORED(name)                                                                       \
  void qgx_impl_##name(Cpu *c) {                                                                 \
    static std::atomic<u32> logged;                                                              \
    if (!logged.exchange(1, std::memory_order_relaxed))                                          \
      rt_log("qgx2: " #name " (%#llx) ignored", (unsigned long long)arg_x(c, 1));                \
  }

void qgx_impl_qgxCommandBufferSetRecordingMode(Cpu *c) {
  static std::atomic<u32> logged;
  if (!logged.exchange(1, std::memory_order_relaxed))
    rt_log("qgx2: CommandBufferSetRecordingMode %d (ignored)", (i32)(u32)arg_x(c, 1));
}

QGX2_IGNORED(qgxCommandBufferSetComputeOverlapMode)
QGX2_IGNORED(qgxCommandBufferSetComputeEnable)
QGX2_IGNORED(qgxCommandBufferSetComputeEnableConditional)
QGX2_IGNORED(qgxCommandBufferSetCopyEnable)
QGX2_IGNORED(qgxCommandBufferSetCopyEnableConditional)
QGX2_IGNORED(qgxCommandBufferSetConservativeRasterMode)
QGX2_IGNORED(qgxCommandBufferSetGeometryProcessingMode)
QGX2_IGNORED(qgxCommandBufferSetRepresentativeFragmentTest)
QGX2_IGNORED(qgxCommandBufferSetExclusiveScissor)
QGX2_IGNORED(qgxCommandBufferSetExclusiveScissors)
QGX2_IGNORED(qgxCommandBufferEnableExclusiveScissor)
QGX2_IGNORED(qgxCommandBufferPushDebugGroupGraphics)
QGX2_IGNORED(qgxCommandBufferPushDebugGroupCompute)
QGX2_IGNORED(qgxCommandBufferPopDebugGroupGraphics)
QGX2_IGNORED(qgxCommandBufferPopDebugGroupCompute)
QGX2_IGNORED(qgxCommandBufferInsertDebugMarkerGraphics)
QGX2_IGNORED(qgxCommandBufferInsertDebugMarkerCompute)
QGX2_IGNORED(qgxCommandBufferSetGraphicsWorkloadPriority)
QGX2_IGNORED(qgxCommandBufferSetComputeWorkloadPriority)
QGX2_IGNORED(qgxCommandBufferSetResourceOccupancy)
QGX2_IGNORED(qgxMultisampleStateSetCoverageTruncationEnable)
QGX2_IGNORED(qgxCommandBufferBindShadingRateImage)
QGX2_IGNORED(qgxCommandBufferSetShadingRatePaletteMode)
QGX2_IGNORED(qgxCommandBufferShadingRateImagePalette)
QGX2_IGNORED(qgxCommandBufferBeginTransformFeedback)
QGX2_IGNORED(qgxCommandBufferSetStencilCullCriteria)
QGX2_IGNORED(qgxCommandBufferSetViewportSwizzles)
QGX2_IGNORED(qgxCommandBufferSetInnerTessellationLevels)
QGX2_IGNORED(qgxTextureBuilderSetGLTextureName)
QGX2_IGNORED(qgxDeviceMessageBufferSetDefaults)
QGX2_IGNORED(qgxProgramSetSampleShading)
QGX2_IGNORED(qgxCommandBufferBindAccelerationStructure)
QGX2_IGNORED(qgxCommandBufferBindAccelerationStructures)
QGX2_IGNORED(qgxCommandBufferBindAccelerationStructuresDeferred)
QGX2_IGNORED(qgxCommandBufferBuildAccelerationStructures)
QGX2_IGNORED(qgxCommandBufferCompactAccelerationStructure)
QGX2_IGNORED(qgxCommandBufferCopyAccelerationStructure)
QGX2_IGNORED(qgxCommandBufferRelocateAccelerationStructure)
QGX2_IGNORED(qgxCommandBufferDispatchRays)
QGX2_IGNORED(qgxCommandBufferDispatchRaysIndirect)

}  // namespace

QGX_ENTRY(qgxQueueBuilderSetPrimaryQueue, nothing);
QGX_ENTRY(qgxQueueBuilderSetRayTracingMemorySize, nothing);
QGX_ENTRY(qgxWindowBuilderSetColorSpace, nothing);
QGX_ENTRY(qgxWindowBuilderSetHdrDisplayMetadata, nothing);
QGX_ENTRY(qgxWindowBuilderSetHdrContentMetadata, nothing);
QGX_ENTRY(qgxWindowSetHdrDisplayMetadata, nothing);
QGX_ENTRY(qgxWindowSetHdrContentMetadata, nothing);

#define QGX2_IGNORED_ENTRY(name) QGX_ENTRY(name, qgx_impl_##name);
QGX2_IGNORED_ENTRY(qgxCommandBufferSetRecordingMode)
QGX2_IGNORED_ENTRY(qgxCommandBufferSetComputeOverlapMode)
QGX2_IGNORED_ENTRY(qgxCommandBufferSetComputeEnable)
QGX2_IGNORED_ENTRY(qgxCommandBufferSetComputeEnableConditional)
QGX2_IGNORED_ENTRY(qgxCommandBufferSetCopyEnable)
QGX2_IGNORED_ENTRY(qgxCommandBufferSetCopyEnableConditional)
QGX2_IGNORED_ENTRY(qgxCommandBufferSetConservativeRasterMode)
QGX2_IGNORED_ENTRY(qgxCommandBufferSetGeometryProcessingMode)
QGX2_IGNORED_ENTRY(qgxCommandBufferSetRepresentativeFragmentTest)
QGX2_IGNORED_ENTRY(qgxCommandBufferSetExclusiveScissor)
QGX2_IGNORED_ENTRY(qgxCommandBufferSetExclusiveScissors)
QGX2_IGNORED_ENTRY(qgxCommandBufferEnableExclusiveScissor)
QGX2_IGNORED_ENTRY(qgxCommandBufferPushDebugGroupGraphics)
QGX2_IGNORED_ENTRY(qgxCommandBufferPushDebugGroupCompute)
QGX2_IGNORED_ENTRY(qgxCommandBufferPopDebugGroupGraphics)
QGX2_IGNORED_ENTRY(qgxCommandBufferPopDebugGroupCompute)
QGX2_IGNORED_ENTRY(qgxCommandBufferInsertDebugMarkerGraphics)
QGX2_IGNORED_ENTRY(qgxCommandBufferInsertDebugMarkerCompute)
QGX2_IGNORED_ENTRY(qgxCommandBufferSetGraphicsWorkloadPriority)
QGX2_IGNORED_ENTRY(qgxCommandBufferSetComputeWorkloadPriority)
QGX2_IGNORED_ENTRY(qgxCommandBufferSetResourceOccupancy)
QGX2_IGNORED_ENTRY(qgxMultisampleStateSetCoverageTruncationEnable)
QGX2_IGNORED_ENTRY(qgxCommandBufferBindShadingRateImage)
QGX2_IGNORED_ENTRY(qgxCommandBufferSetShadingRatePaletteMode)
QGX2_IGNORED_ENTRY(qgxCommandBufferShadingRateImagePalette)
QGX2_IGNORED_ENTRY(qgxCommandBufferBeginTransformFeedback)
QGX2_IGNORED_ENTRY(qgxCommandBufferSetStencilCullCriteria)
QGX2_IGNORED_ENTRY(qgxCommandBufferSetViewportSwizzles)
QGX2_IGNORED_ENTRY(qgxCommandBufferSetInnerTessellationLevels)
QGX2_IGNORED_ENTRY(qgxTextureBuilderSetGLTextureName)
QGX2_IGNORED_ENTRY(qgxDeviceMessageBufferSetDefaults)
QGX2_IGNORED_ENTRY(qgxProgramSetSampleShading)
QGX2_IGNORED_ENTRY(qgxCommandBufferBindAccelerationStructure)
QGX2_IGNORED_ENTRY(qgxCommandBufferBindAccelerationStructures)
QGX2_IGNORED_ENTRY(qgxCommandBufferBindAccelerationStructuresDeferred)
QGX2_IGNORED_ENTRY(qgxCommandBufferBuildAccelerationStructures)
QGX2_IGNORED_ENTRY(qgxCommandBufferCompactAccelerationStructure)
QGX2_IGNORED_ENTRY(qgxCommandBufferCopyAccelerationStructure)
QGX2_IGNORED_ENTRY(qgxCommandBufferRelocateAccelerationStructure)
QGX2_IGNORED_ENTRY(qgxCommandBufferDispatchRays)
QGX2_IGNORED_ENTRY(qgxCommandBufferDispatchRaysIndirect)
