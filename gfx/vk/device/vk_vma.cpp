// The memory allocator's implementation, compiled once. Its vkAllocateMemory and vkDestroyBuffer
// are ours (timed allocation, destroy note); the rest is fetched from the loader.
#define VMA_IMPLEMENTATION
#define VMA_STATIC_VULKAN_FUNCTIONS 1
#define VMA_DYNAMIC_VULKAN_FUNCTIONS 0
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Weverything"
#include <vk_mem_alloc.h>
#pragma clang diagnostic pop
