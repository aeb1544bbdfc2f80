// The one translation unit that holds the Vulkan Memory Allocator's implementation.
// Its Vulkan entry points are fetched at run time through the vkGetInstanceProcAddr and
// vkGetDeviceProcAddr given in VmaVulkanFunctions, so it works with headers newer than the
// system's loader.
#define VMA_IMPLEMENTATION
#define VMA_STATIC_VULKAN_FUNCTIONS 0
#define VMA_DYNAMIC_VULKAN_FUNCTIONS 1
#include <vk_mem_alloc.h>
