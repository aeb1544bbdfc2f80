// The shape the present's compute passes share: a push-descriptor set of one sampled picture
// (binding 0) and one storage image (binding 1), a block of push constants, and a pipeline per
// embedded shader.
#pragma once

#include <vulkan/vulkan.h>

#include <cstddef>

#include "platform/plat_types.h"

// The set layout and the pipeline layout with push_bytes of constants; false (and whatever
// could not be made left null) on failure.
bool gfx_compute_layouts(VkDevice d, u32 push_bytes, VkDescriptorSetLayout *dsl, VkPipelineLayout *layout);
// A compute pipeline of the SPIR-V code (entry "main") on layout; null on failure.
VkPipeline gfx_compute_pipeline(VkDevice d, VkPipelineLayout layout, const u32 *code, size_t bytes);
