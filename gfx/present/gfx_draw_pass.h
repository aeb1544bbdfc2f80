// The shape the present's drawing passes share: a vertex and a fragment shader without vertex
// input, a triangle list, one colour attachment of dynamic rendering, viewport and scissor set with
// their counts.
#pragma once

#include <vulkan/vulkan.h>

#include <cstddef>

#include "platform/plat_types.h"

// A graphics pipeline of the two SPIR-V shaders (entry "main") drawing into one target of fmt on
// layout; blend null writes all four channels without blending. Null on failure.
VkPipeline gfx_draw_pipeline(VkDevice d, VkPipelineLayout layout, const u32 *vs, size_t vs_bytes, const u32 *fs,
                             size_t fs_bytes, VkFormat fmt, const VkPipelineColorBlendAttachmentState *blend);
