// The feature table: every VkBool32 member of the feature structures the device code reads or
// links into its creation chain, by structure type and offset, so that a member named in
// KZV_TESTLAYER_HIDE_FEATURE can be cleared wherever an answer carries it.
#include <cstring>

#include "tests/vklayer/layer.h"

namespace {

// Builds one initializer in the order structure type, name, offset, which has to match the field
// order of FeatureRow. The name is the member's own spelling turned into a string, and offsetof
// makes a misspelled member fail to compile. Nothing checks that st and T belong together, though:
// a mismatched pair compiles and later makes clear_rows write at an offset meant for another
// structure.
#define F(st, T, m) {st, #m, offsetof(T, m)}
// Files the row under the FEATURES_2 type but counts the offset from VkPhysicalDeviceFeatures,
// which has no sType of its own. So robustBufferAccess is at 0 and fullDrawIndexUint32 at 4, and
// the base given to clear_rows for these rows must be the inner features block, not the enclosing
// VkPhysicalDeviceFeatures2.
#define CORE(m) \
  {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2, #m, offsetof(VkPhysicalDeviceFeatures, m)}
// Unlike the CORE rows, offsets here and in the macros below run from the start of the whole
// structure, with the sType and pNext header included. On a 64-bit build the header takes 16
// bytes, so storageBuffer16BitAccess is at 16 and uniformAndStorageBuffer16BitAccess at 20.
#define V11(m) \
  F(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_1_FEATURES, VkPhysicalDeviceVulkan11Features, m)
#define V12(m) \
  F(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES, VkPhysicalDeviceVulkan12Features, m)
#define V13(m) \
  F(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES, VkPhysicalDeviceVulkan13Features, m)
#define V14(m) \
  F(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_4_FEATURES, VkPhysicalDeviceVulkan14Features, m)
#define BORDER(m) \
  F(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_CUSTOM_BORDER_COLOR_FEATURES_EXT, VkPhysicalDeviceCustomBorderColorFeaturesEXT, m)
#define EDS1(m) \
  F(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_EXTENDED_DYNAMIC_STATE_FEATURES_EXT, VkPhysicalDeviceExtendedDynamicStateFeaturesEXT, m)
#define EDS2(m) \
  F(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_EXTENDED_DYNAMIC_STATE_2_FEATURES_EXT, VkPhysicalDeviceExtendedDynamicState2FeaturesEXT, m)
#define EDS3(m) \
  F(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_EXTENDED_DYNAMIC_STATE_3_FEATURES_EXT, VkPhysicalDeviceExtendedDynamicState3FeaturesEXT, m)
#define VIDS(m) \
  F(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VERTEX_INPUT_DYNAMIC_STATE_FEATURES_EXT, VkPhysicalDeviceVertexInputDynamicStateFeaturesEXT, m)
#define CONDR(m) \
  F(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_CONDITIONAL_RENDERING_FEATURES_EXT, VkPhysicalDeviceConditionalRenderingFeaturesEXT, m)
#define XFB(m) \
  F(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_TRANSFORM_FEEDBACK_FEATURES_EXT, VkPhysicalDeviceTransformFeedbackFeaturesEXT, m)
#define PROVOKE(m) \
  F(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROVOKING_VERTEX_FEATURES_EXT, VkPhysicalDeviceProvokingVertexFeaturesEXT, m)
#define ROBUST2(m) \
  F(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ROBUSTNESS_2_FEATURES_EXT, VkPhysicalDeviceRobustness2FeaturesEXT, m)
#define FAULT(m) \
  F(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FAULT_FEATURES_EXT, VkPhysicalDeviceFaultFeaturesEXT, m)
#define MESH(m) \
  F(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MESH_SHADER_FEATURES_EXT, VkPhysicalDeviceMeshShaderFeaturesEXT, m)
#define UNUSED_ATT(m) \
  F(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DYNAMIC_RENDERING_UNUSED_ATTACHMENTS_FEATURES_EXT, VkPhysicalDeviceDynamicRenderingUnusedAttachmentsFeaturesEXT, m)
#define INTERLOCK(m) \
  F(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FRAGMENT_SHADER_INTERLOCK_FEATURES_EXT, VkPhysicalDeviceFragmentShaderInterlockFeaturesEXT, m)
#define FBLOOP(m) \
  F(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ATTACHMENT_FEEDBACK_LOOP_LAYOUT_FEATURES_EXT, VkPhysicalDeviceAttachmentFeedbackLoopLayoutFeaturesEXT, m)
// Its one member, dynamicRenderingLocalRead, also exists in the Vulkan 1.4 structure. Both rows
// are needed, since a driver's answer can carry the feature in either structure.
#define LOCALREAD(m) \
  F(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DYNAMIC_RENDERING_LOCAL_READ_FEATURES_KHR, VkPhysicalDeviceDynamicRenderingLocalReadFeaturesKHR, m)
#define PLACED(m) \
  F(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MAP_MEMORY_PLACED_FEATURES_EXT, VkPhysicalDeviceMapMemoryPlacedFeaturesEXT, m)
#define EXECPROPS(m) \
  F(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PIPELINE_EXECUTABLE_PROPERTIES_FEATURES_KHR, VkPhysicalDevicePipelineExecutablePropertiesFeaturesKHR, m)
#define PRESENTID(m) \
  F(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PRESENT_ID_FEATURES_KHR, VkPhysicalDevicePresentIdFeaturesKHR, m)
#define GPL(m) \
  F(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_GRAPHICS_PIPELINE_LIBRARY_FEATURES_EXT, VkPhysicalDeviceGraphicsPipelineLibraryFeaturesEXT, m)
// Covers the standalone form of hostQueryReset, which the Vulkan 1.2 structure holds too. With
// only one of the two rows, hiding the name would leave the feature visible through the other
// structure.
#define HQR(m) \
  F(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_HOST_QUERY_RESET_FEATURES, VkPhysicalDeviceHostQueryResetFeatures, m)
#define CLIPCTL(m) \
  F(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DEPTH_CLIP_CONTROL_FEATURES_EXT, VkPhysicalDeviceDepthClipControlFeaturesEXT, m)
// Both divisor members repeat names found in the Vulkan 1.4 rows, so hiding one of them selects
// two rows that differ in structure type and offset.
#define DIVISOR(m) \
  F(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VERTEX_ATTRIBUTE_DIVISOR_FEATURES_KHR, VkPhysicalDeviceVertexAttributeDivisorFeaturesKHR, m)

// Row order carries no meaning, because lookups scan the whole table. Names are not unique:
// hostQueryReset, dynamicRenderingLocalRead and the two vertexAttributeInstanceRate names each
// occur twice, under different structure types. The array has static storage, so pointers to its
// rows stay valid while the program's static objects live. A new structure needs a macro above,
// its rows here and a matching #undef below.
const FeatureRow k_rows[] = {
    // VkPhysicalDeviceFeatures, alone or inside VkPhysicalDeviceFeatures2
    CORE(robustBufferAccess), CORE(fullDrawIndexUint32), CORE(imageCubeArray),
    CORE(independentBlend), CORE(geometryShader), CORE(tessellationShader), CORE(sampleRateShading),
    CORE(dualSrcBlend), CORE(logicOp), CORE(multiDrawIndirect), CORE(drawIndirectFirstInstance),
    CORE(depthClamp), CORE(depthBiasClamp), CORE(fillModeNonSolid), CORE(depthBounds),
    CORE(wideLines), CORE(largePoints), CORE(alphaToOne), CORE(multiViewport),
    CORE(samplerAnisotropy), CORE(textureCompressionETC2), CORE(textureCompressionASTC_LDR),
    CORE(textureCompressionBC), CORE(occlusionQueryPrecise), CORE(pipelineStatisticsQuery),
    CORE(vertexPipelineStoresAndAtomics), CORE(fragmentStoresAndAtomics),
    CORE(shaderTessellationAndGeometryPointSize), CORE(shaderImageGatherExtended),
    CORE(shaderStorageImageExtendedFormats), CORE(shaderStorageImageMultisample),
    CORE(shaderStorageImageReadWithoutFormat), CORE(shaderStorageImageWriteWithoutFormat),
    CORE(shaderUniformBufferArrayDynamicIndexing), CORE(shaderSampledImageArrayDynamicIndexing),
    CORE(shaderStorageBufferArrayDynamicIndexing), CORE(shaderStorageImageArrayDynamicIndexing),
    CORE(shaderClipDistance), CORE(shaderCullDistance), CORE(shaderFloat64), CORE(shaderInt64),
    CORE(shaderInt16), CORE(shaderResourceResidency), CORE(shaderResourceMinLod),
    CORE(sparseBinding), CORE(sparseResidencyBuffer), CORE(sparseResidencyImage2D),
    CORE(sparseResidencyImage3D), CORE(sparseResidency2Samples), CORE(sparseResidency4Samples),
    CORE(sparseResidency8Samples), CORE(sparseResidency16Samples), CORE(sparseResidencyAliased),
    CORE(variableMultisampleRate), CORE(inheritedQueries),
    V11(storageBuffer16BitAccess), V11(uniformAndStorageBuffer16BitAccess),
    V11(storagePushConstant16), V11(storageInputOutput16), V11(multiview),
    V11(multiviewGeometryShader), V11(multiviewTessellationShader),
    V11(variablePointersStorageBuffer), V11(variablePointers), V11(protectedMemory),
    V11(samplerYcbcrConversion), V11(shaderDrawParameters),
    V12(samplerMirrorClampToEdge), V12(drawIndirectCount), V12(storageBuffer8BitAccess),
    V12(uniformAndStorageBuffer8BitAccess), V12(storagePushConstant8),
    V12(shaderBufferInt64Atomics), V12(shaderSharedInt64Atomics), V12(shaderFloat16),
    V12(shaderInt8), V12(descriptorIndexing), V12(shaderInputAttachmentArrayDynamicIndexing),
    V12(shaderUniformTexelBufferArrayDynamicIndexing),
    V12(shaderStorageTexelBufferArrayDynamicIndexing),
    V12(shaderUniformBufferArrayNonUniformIndexing), V12(shaderSampledImageArrayNonUniformIndexing),
    V12(shaderStorageBufferArrayNonUniformIndexing), V12(shaderStorageImageArrayNonUniformIndexing),
    V12(shaderInputAttachmentArrayNonUniformIndexing),
    V12(shaderUniformTexelBufferArrayNonUniformIndexing),
    V12(shaderStorageTexelBufferArrayNonUniformIndexing),
    V12(descriptorBindingUniformBufferUpdateAfterBind),
    V12(descriptorBindingSampledImageUpdateAfterBind),
    V12(descriptorBindingStorageImageUpdateAfterBind),
    V12(descriptorBindingStorageBufferUpdateAfterBind),
    V12(descriptorBindingUniformTexelBufferUpdateAfterBind),
    V12(descriptorBindingStorageTexelBufferUpdateAfterBind),
    V12(descriptorBindingUpdateUnusedWhilePending), V12(descriptorBindingPartiallyBound),
    V12(descriptorBindingVariableDescriptorCount), V12(runtimeDescriptorArray),
    V12(samplerFilterMinmax), V12(scalarBlockLayout), V12(imagelessFramebuffer),
    V12(uniformBufferStandardLayout), V12(shaderSubgroupExtendedTypes),
    V12(separateDepthStencilLayouts), V12(hostQueryReset), V12(timelineSemaphore),
    V12(bufferDeviceAddress), V12(bufferDeviceAddressCaptureReplay),
    V12(bufferDeviceAddressMultiDevice), V12(vulkanMemoryModel), V12(vulkanMemoryModelDeviceScope),
    V12(vulkanMemoryModelAvailabilityVisibilityChains), V12(shaderOutputViewportIndex),
    V12(shaderOutputLayer), V12(subgroupBroadcastDynamicId),
    V13(robustImageAccess), V13(inlineUniformBlock),
    V13(descriptorBindingInlineUniformBlockUpdateAfterBind), V13(pipelineCreationCacheControl),
    V13(privateData), V13(shaderDemoteToHelperInvocation), V13(shaderTerminateInvocation),
    V13(subgroupSizeControl), V13(computeFullSubgroups), V13(synchronization2),
    V13(textureCompressionASTC_HDR), V13(shaderZeroInitializeWorkgroupMemory),
    V13(dynamicRendering), V13(shaderIntegerDotProduct), V13(maintenance4),
    V14(globalPriorityQuery), V14(shaderSubgroupRotate), V14(shaderSubgroupRotateClustered),
    V14(shaderFloatControls2), V14(shaderExpectAssume), V14(rectangularLines), V14(bresenhamLines),
    V14(smoothLines), V14(stippledRectangularLines), V14(stippledBresenhamLines),
    V14(stippledSmoothLines), V14(vertexAttributeInstanceRateDivisor),
    V14(vertexAttributeInstanceRateZeroDivisor), V14(indexTypeUint8),
    V14(dynamicRenderingLocalRead), V14(maintenance5), V14(maintenance6),
    V14(pipelineProtectedAccess), V14(pipelineRobustness), V14(hostImageCopy), V14(pushDescriptor),
    BORDER(customBorderColors), BORDER(customBorderColorWithoutFormat),
    EDS1(extendedDynamicState),
    EDS2(extendedDynamicState2), EDS2(extendedDynamicState2LogicOp),
    EDS2(extendedDynamicState2PatchControlPoints),
    EDS3(extendedDynamicState3TessellationDomainOrigin),
    EDS3(extendedDynamicState3DepthClampEnable), EDS3(extendedDynamicState3PolygonMode),
    EDS3(extendedDynamicState3RasterizationSamples), EDS3(extendedDynamicState3SampleMask),
    EDS3(extendedDynamicState3AlphaToCoverageEnable), EDS3(extendedDynamicState3AlphaToOneEnable),
    EDS3(extendedDynamicState3LogicOpEnable), EDS3(extendedDynamicState3ColorBlendEnable),
    EDS3(extendedDynamicState3ColorBlendEquation), EDS3(extendedDynamicState3ColorWriteMask),
    EDS3(extendedDynamicState3RasterizationStream),
    EDS3(extendedDynamicState3ConservativeRasterizationMode),
    EDS3(extendedDynamicState3ExtraPrimitiveOverestimationSize),
    EDS3(extendedDynamicState3DepthClipEnable), EDS3(extendedDynamicState3SampleLocationsEnable),
    EDS3(extendedDynamicState3ColorBlendAdvanced), EDS3(extendedDynamicState3ProvokingVertexMode),
    EDS3(extendedDynamicState3LineRasterizationMode), EDS3(extendedDynamicState3LineStippleEnable),
    EDS3(extendedDynamicState3DepthClipNegativeOneToOne),
    EDS3(extendedDynamicState3ViewportWScalingEnable), EDS3(extendedDynamicState3ViewportSwizzle),
    EDS3(extendedDynamicState3CoverageToColorEnable),
    EDS3(extendedDynamicState3CoverageToColorLocation),
    EDS3(extendedDynamicState3CoverageModulationMode),
    EDS3(extendedDynamicState3CoverageModulationTableEnable),
    EDS3(extendedDynamicState3CoverageModulationTable),
    EDS3(extendedDynamicState3CoverageReductionMode),
    EDS3(extendedDynamicState3RepresentativeFragmentTestEnable),
    EDS3(extendedDynamicState3ShadingRateImageEnable),
    VIDS(vertexInputDynamicState),
    CONDR(conditionalRendering), CONDR(inheritedConditionalRendering),
    XFB(transformFeedback), XFB(geometryStreams),
    PROVOKE(provokingVertexLast), PROVOKE(transformFeedbackPreservesProvokingVertex),
    ROBUST2(robustBufferAccess2), ROBUST2(robustImageAccess2), ROBUST2(nullDescriptor),
    FAULT(deviceFault), FAULT(deviceFaultVendorBinary),
    MESH(taskShader), MESH(meshShader), MESH(multiviewMeshShader),
    MESH(primitiveFragmentShadingRateMeshShader), MESH(meshShaderQueries),
    UNUSED_ATT(dynamicRenderingUnusedAttachments),
    INTERLOCK(fragmentShaderSampleInterlock), INTERLOCK(fragmentShaderPixelInterlock),
    INTERLOCK(fragmentShaderShadingRateInterlock),
    FBLOOP(attachmentFeedbackLoopLayout),
    LOCALREAD(dynamicRenderingLocalRead),
    PLACED(memoryMapPlaced), PLACED(memoryMapRangePlaced), PLACED(memoryUnmapReserve),
    EXECPROPS(pipelineExecutableInfo),
    PRESENTID(presentId),
    GPL(graphicsPipelineLibrary),
    CLIPCTL(depthClipControl),
    HQR(hostQueryReset),
    DIVISOR(vertexAttributeInstanceRateDivisor), DIVISOR(vertexAttributeInstanceRateZeroDivisor),
};

#undef CORE
#undef V11
#undef V12
#undef V13
#undef V14
#undef BORDER
#undef EDS1
#undef EDS2
#undef EDS3
#undef VIDS
#undef CONDR
#undef XFB
#undef PROVOKE
#undef ROBUST2
#undef FAULT
#undef MESH
#undef UNUSED_ATT
#undef INTERLOCK
#undef FBLOOP
#undef LOCALREAD
#undef PLACED
#undef EXECPROPS
#undef PRESENTID
#undef GPL
#undef CLIPCTL
#undef HQR
#undef DIVISOR
#undef F

// Writes VK_FALSE into the members of one structure that the configuration selects. The caller
// must pass a non-null base that is the exact point the offsets for stype were counted from, since
// nothing here can check it. An empty hide_feature list leaves the structure untouched, and a row
// listed twice just stores the same zero again.
void clear_rows(const LayerConfig &c, VkStructureType stype, void *base) {
  for (const FeatureRow *r : c.hide_feature) {
    // An offset only has meaning inside its own structure type. If hostQueryReset is hidden, the
    // list can hold its Vulkan 1.2 row and its standalone row, and this test lets just the one
    // that fits the structure at hand through.
    if (r->stype == stype) {
      // memcpy needs an address to read from, and the VkBool32 type fixes the width of the write
      // at four bytes, one member exactly.
      VkBool32 v = VK_FALSE;
      // Offsets are in bytes, hence the char pointer. For fullDrawIndexUint32, at offset 4, this
      // overwrites bytes 4 to 7 of the base and leaves the neighbouring members alone.
      std::memcpy(static_cast<char *>(base) + r->offset, &v, sizeof v);
    }
  }
}

}  // namespace

// Turns a member name into the rows that clear_rows works from. The result is a list because one
// name can belong to several structures, and it points into k_rows, so the caller must not free
// the rows. The name must not be null, as strcmp reads it directly.
std::vector<const FeatureRow *> layer_feature_rows(const char *name) {
  std::vector<const FeatureRow *> out;
  // The loop variable has to be a reference: with a copy, the pushed address would point to a
  // local that is gone after the iteration.
  for (const FeatureRow &r : k_rows) {
    // The match is exact and case-sensitive, so robustBufferAccess does not also select
    // robustBufferAccess2. The scan goes on after a hit, which is how hostQueryReset yields both
    // of its rows.
    if (std::strcmp(r.name, name) == 0) out.push_back(&r);
  }
  // An unknown name gives an empty vector rather than an error, so a caller that wants to catch a
  // typo has to test for that.
  return out;
}

// Handles the plain structure, which has no sType and no pNext chain. The FEATURES_2 type is
// passed only as the key under which the CORE rows are filed, and f itself is already the base of
// their offsets. A null pointer is ignored.
void layer_hide_features(const LayerConfig &c, VkPhysicalDeviceFeatures *f) {
  if (f) clear_rows(c, VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2, f);
}

// Works in two steps, first the embedded core block and then the structures chained behind it,
// because the two count their offsets from different bases. Values are changed in place in the
// caller's memory, and the chain's links are left as they were.
void layer_hide_features2(const LayerConfig &c, VkPhysicalDeviceFeatures2 *f) {
  // Must come first, since both steps below go through f.
  if (!f) return;
  // Passing f instead of its features member would be wrong: robustBufferAccess, at offset 0,
  // would then overwrite sType, and on a 64-bit build imageCubeArray, at offset 8, would damage
  // pNext.
  clear_rows(c, VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2, &f->features);
  // VkBaseOutStructure gives the sType and pNext header that chained structures share, so the walk
  // needs no knowledge of their full types. A structure with no selected rows passes through
  // unchanged. Reading s->pNext after the clearing is fine, because the offsets of chained rows
  // lie past the header. The chain must end in null.
  for (auto *s = static_cast<VkBaseOutStructure *>(f->pNext); s; s = s->pNext) {
    // The core rows' offsets are inside VkPhysicalDeviceFeatures, never inside a chained struct.
    if (s->sType != VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2) clear_rows(c, s->sType, s);
  }
}
