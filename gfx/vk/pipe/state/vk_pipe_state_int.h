// Inner parts of the state translation, and the replaceable device answers its tests use.
#pragma once

#include <vulkan/vulkan.h>

#include "gfx/vk/pipe/state/vk_pipe_state.h"

// Null members keep the device's answer. Each returns 1 with *features set when there is a
// device to ask, 0 without one.
struct VkPipeStateAnswers {
  int (*buffer)(VkFormat f, VkFormatFeatureFlags *features);
  int (*optimal)(VkFormat f, VkFormatFeatureFlags *features);
};
// Replaces the answers (null restores the device's) and forgets what the caches hold. Not for
// use while other threads translate.
void vk_pipe_state_answers_set(const VkPipeStateAnswers *a);
// Cached format features; 0 without a device.
int vk_pipe_buffer_features(VkFormat f, VkFormatFeatureFlags *features);
int vk_pipe_optimal_features(VkFormat f, VkFormatFeatureFlags *features);

// A console blend factor as a VkBlendFactor; an unknown one is ONE.
VkBlendFactor blend_factor(u32 console);

// One more than the highest colour target with a console format.
int vk_pipe_target_count(const VkPipeState *s);
// The blending rule for target i.
int vk_pipe_target_blends(const VkPipeState *s, int i);
// The six blend values of target i (factors and operations).
void vk_pipe_blend_equation(const VkPipeState *s, int i, VkColorBlendEquationEXT *e);
// A blending target uses the second source (SRC1 factors).
int uses_src1(const VkPipeState *s);

// What the vertex shader reads: the fixed shader of mesh programs drawn as compute, or the
// locations it reads and their numeric types (0 float, 1 signed, 2 unsigned).
struct VkPipeVsInputs {
  int mesh_cs_vs;
  u32 mask;
  u8 type[32];
};
enum : u32 {
  VK_PIPE_ZERO_BINDING = 16,  // the draw code binds a zero-filled buffer here
};
// The vertex input of a state. divisor_ext: the device enabled instance-rate divisors.
void vk_pipe_vertex_input(const VkPipeState *s, const VkPipeVsInputs *in, int divisor_ext, VtxInput *v);

// Integer colour outputs are answered (KZV_INT_OUTPUTS, read once; exactly "0" turns it off).
int vk_pipe_int_outputs_on(void);
// Forgets the setting, so that the next question reads it again.
void vk_pipe_int_outputs_forget(void);
// The numeric type of each vertex attribute's format (0 for an unused attribute).
void vk_pipe_attr_types(const VkPipeState *s, u8 type[16]);
// While integer outputs are answered: the numeric class of each colour target's Vulkan format
// (targets without a console format are left alone); returns whether it answered.
int vk_pipe_out_types(const VkPipeState *s, u8 type[8]);
// The write-mask rule for target i: fs_outputs is the fragment shader's written output
// locations, dual_src whether the device blends with two sources.
u32 vk_pipe_wmask(const VkPipeState *s, int i, u32 fs_outputs, int dual_src);
