// The steps of the device bring-up and the decisions they take, split so that each decision can be
// checked without a GPU. Only the device's own files and its tests include this.
#pragma once

#include <vulkan/vulkan.h>

#include <vector>

#include "gfx/vk/device/vk_device.h"
#include "platform/plat_types.h"

// --- GPU choice ---

// What the choice needs to know of one GPU.
struct VkGpuCand {
  const char *name;
  VkPhysicalDeviceType type;
  u32 api;                  // VkPhysicalDeviceProperties::apiVersion
  const char *missing_ext;  // the first required extension it lacks, null when none
  int has_family;           // a graphics+compute family that can present exists
};
// The required device extensions, in the order they are checked.
extern const char *const vk_required_ext[3];
// 1 when want occurs anywhere in name, compared case-blind (an empty want matches everything).
int vk_name_matches(const char *name, const char *want);
// Logs every GPU and why a GPU is passed over, and returns the index of the one to use, or -1
// (after the line saying why none is usable). want_index < 0: any; want_name null or empty: any.
int vk_choose_gpu(const VkGpuCand *gpus, u32 n, int want_index, const char *want_name);

// --- Feedback loops ---

// The feedback-loop mode for the setting's text (null when unset) and whether the device can
// keep attachments in the feedback-loop layout.
int vk_feedback_mode(const char *setting, int capable);

// --- Heap limits ---

struct VkHeapView {
  u64 size;         // bytes
  int device_local;
  u64 budget;       // bytes; 0 when unknown
};
// Fills limits[i] (bytes, VK_WHOLE_SIZE for none) from KZV_GPU_MEM_LIMIT, KZV_VRAM_MARGIN and
// KZV_GPU_MEM_LIMIT_HEAP<i>, logging each heap it decides; returns 1 when the allocator must get
// the limits. ram_mib and carveout_mib size the default cap of an integrated GPU.
int vk_heap_limits(const VkHeapView *heaps, u32 n, VkPhysicalDeviceType type, int has_budget, u64 ram_mib,
                   u64 carveout_mib, VkDeviceSize *limits);

// --- Driver version ---

// The driver's version as its vendor numbers it.
void vk_driver_version_text(u32 vendor, u32 version, char *out, size_t cap);

// --- Validation messages ---

VkBool32 VKAPI_CALL vk_debug_cb(VkDebugUtilsMessageSeverityFlagBitsEXT severity, VkDebugUtilsMessageTypeFlagsEXT types,
                                const VkDebugUtilsMessengerCallbackDataEXT *data, void *user);
// Forgets every message seen (tests).
void vk_debug_reset(void);

// --- Timed allocation ---

VkResult VKAPI_CALL vk_timed_alloc(VkDevice device, const VkMemoryAllocateInfo *info,
                                   const VkAllocationCallbacks *callbacks, VkDeviceMemory *memory);

// --- Hook and overlay libraries ---

// The loaded libraries that hook Vulkan or draw overlays, joined with ", " into out (at most
// 255 characters); 0 when there are none.
int vk_hook_libs_text(char *out, size_t cap);
// 1 when a library of that file name hooks Vulkan or draws an overlay.
int vk_is_hook_lib(const char *file);

// --- The bring-up's steps, run in order under the device lock on the context being built ---

// Every feature structure the device may get, in one block, chained in this order when linked.
struct FeatureChain {
  VkPhysicalDeviceFeatures2 f2;
  VkPhysicalDeviceVulkan11Features v11;
  VkPhysicalDeviceVulkan12Features v12;
  VkPhysicalDeviceVulkan13Features v13;
  VkPhysicalDeviceDepthClipControlFeaturesEXT depth_clip;
  VkPhysicalDeviceCustomBorderColorFeaturesEXT border;
  VkPhysicalDeviceExtendedDynamicStateFeaturesEXT eds;
  VkPhysicalDeviceExtendedDynamicState2FeaturesEXT eds2;
  VkPhysicalDeviceExtendedDynamicState3FeaturesEXT eds3;
  VkPhysicalDeviceVertexInputDynamicStateFeaturesEXT vertex_input;
  VkPhysicalDeviceConditionalRenderingFeaturesEXT cond;
  VkPhysicalDeviceTransformFeedbackFeaturesEXT xfb;
  VkPhysicalDeviceProvokingVertexFeaturesEXT provoking;
  VkPhysicalDeviceRobustness2FeaturesEXT robust2;
  VkPhysicalDeviceFaultFeaturesEXT fault;
  VkPhysicalDeviceMeshShaderFeaturesEXT mesh;
  VkPhysicalDeviceDynamicRenderingUnusedAttachmentsFeaturesEXT unused;
  VkPhysicalDeviceFragmentShaderInterlockFeaturesEXT interlock;
  VkPhysicalDeviceAttachmentFeedbackLoopLayoutFeaturesEXT feedback_layout;
  VkPhysicalDeviceDynamicRenderingLocalReadFeaturesKHR local_read;
  VkPhysicalDeviceMapMemoryPlacedFeaturesEXT placed;
  VkPhysicalDevicePipelineExecutablePropertiesFeaturesKHR exec_stats;
  VkPhysicalDevicePresentIdFeaturesKHR present_id;
  VkPhysicalDeviceVertexAttributeDivisorFeaturesEXT divisor;
  VkPhysicalDeviceGraphicsPipelineLibraryFeaturesEXT gpl;
};

enum { VK_MAX_DEVICE_EXT = 64 };

// What the steps hand on to each other.
struct VkInitState {
  u32 validation_layer_spec;  // the validation layer's spec version, 0 when it is not active
  std::vector<VkExtensionProperties> offered;  // the chosen GPU's device extensions
  const char *ext[VK_MAX_DEVICE_EXT];
  u32 n_ext;
  FeatureChain *chain;  // owned; freed by vk_init_state_free
  int feedback_pair;    // both feedback-loop extensions enabled
  int placed_pair;
  int low_latency_pair;
  int gpl_pair;
  u32 extra_queues;     // the upscaler bridge's extra graphics queues
  u32 gfx_queue_count;
  VkPhysicalDeviceType type;
};
void vk_init_state_free(VkInitState *st);

// Each returns 1 to go on, 0 after logging why the device cannot be made.
int vk_dev_instance(VkCtx *ctx, VkInitState *st);
int vk_dev_choose(VkCtx *ctx, VkInitState *st);
int vk_dev_extensions(VkCtx *ctx, VkInitState *st);
void vk_dev_feedback(VkCtx *ctx, const VkInitState *st);
int vk_dev_create(VkCtx *ctx, VkInitState *st);
int vk_dev_allocator(VkCtx *ctx, const VkInitState *st);
// 1 when the extension is in the list.
int vk_ext_offered(const std::vector<VkExtensionProperties> &offered, const char *name);
