// The one Vulkan instance and device of the process, and the context every Vulkan component reads.
#pragma once

#include <vulkan/vulkan.h>

#include <atomic>

#include "platform/plat_types.h"

typedef struct VmaAllocator_T *VmaAllocator;

enum VkFeedbackMode {
  VK_FEEDBACK_OFF = 0,      // feedback loops are not handled
  VK_FEEDBACK_RESTART = 1,  // pass restart and a full barrier
  VK_FEEDBACK_LAYOUT = 2,   // attachment feedback-loop layout and a by-region barrier
};

// Zeroed before each initialisation attempt and after destruction; not changed while ready.
struct VkCtx {
  VkInstance instance;
  VkPhysicalDevice phys;
  VkDevice device;
  // Properties of the chosen GPU; minStorageBufferOffsetAlignment may be raised by
  // KZV_VK_SSBO_ALIGN.
  VkPhysicalDeviceProperties props;
  VkPhysicalDeviceMemoryProperties mem_props;
  u32 gfx_family;   // graphics and compute, can present; its queue 0 is gfx_queue
  u32 xfer_family;  // the first transfer-only family, else gfx_family
  VkQueue gfx_queue;
  VkQueue xfer_queue;  // the same handle as gfx_queue when the families are equal
  int xfer_shared;     // 1 when xfer_queue is gfx_queue
  VmaAllocator vma;
  VkSemaphore timeline;  // the submission timeline, initial value 0
  VkDebugUtilsMessengerEXT messenger;  // null without validation
  std::atomic<i32> validation_errors;  // error-severity validation messages since the device was made
  int validation;                      // the validation layer is active
  PFN_vkSetDebugUtilsObjectNameEXT set_name;  // with validation, else null
  int has_custom_border_color;
  int has_eds;
  int has_eds2;
  int has_eds3;
  int has_vertex_input_dynamic_state;
  int has_conditional_rendering;
  int has_transform_feedback;
  int has_provoking_vertex;
  int has_device_fault;
  int has_memory_budget;
  int has_robustness2;
  int has_buffer_device_address;
  int has_fragment_shader_interlock;
  int has_unused_attachments;
  int has_buffer_marker;
  int has_nv_checkpoints;
  int has_exec_stats;
  int has_mesh;
  int has_astc_ldr;
  int has_calibrated;  // calibrated timestamps: 1 through the KHR entry, 2 through the EXT one
  int has_emh;
  int has_placed;
  int has_colorspace;
  int has_hdr_metadata;
  int has_low_latency;
  int has_vertex_attribute_divisor;  // VK_EXT_vertex_attribute_divisor offered and enabled
  int feedback;                      // VkFeedbackMode
  u32 min_imported_host_alignment;   // of VK_EXT_external_memory_host, 0 without it
  int device_index;                  // the chosen GPU's index in the instance's enumeration
};

// 1 when the device is ready (at once when already ready), 0 on failure (everything destroyed
// and zeroed, so a later call starts again). Serialised with vk_shutdown.
int vk_init(void);
// The context once ready, else null.
VkCtx *vk_ctx(void);
// When ready, destroys everything and clears the ready flag. The functions given to
// vk_device_on_end run first, while the device still works.
void vk_shutdown(void);
// fn gives back what its caller keeps on the device (caches, pipelines) before every device end;
// given twice it runs once. Kept for the life of the process, not with the hooks. At most 8.
void vk_device_on_end(void (*fn)(void));
// Brings the device up and checks its allocator and timeline: 0 when every check passed, else the
// number of the first that failed (1 the device, 2 a buffer, 3 signal, 4 wait, 5 the value read).
int vk_selftest(void);
// Validation errors of destroyed devices plus, while ready, those of the live one.
i64 vk_validation_errors_total(void);
// The allocator's vkDestroyBuffer: notes the destruction for the draw caches, then destroys.
void VKAPI_CALL vk_destroy_counted_buffer(VkDevice device, VkBuffer buffer, const VkAllocationCallbacks *callbacks);

// Raised by the destroy note whenever a cache of recorded state may still name a destroyed object.
extern std::atomic<u64> vk_destroy_gen;
