// DLSS super resolution and its frame generation through the vendor's bridge: set-up around the
// Vulkan instance and device, the per-present upscale, frame generation's per-present step and the
// queries of the settings page.
#pragma once

#include <vulkan/vulkan.h>

#include "platform/plat_types.h"

int vk_dlss_wanted(void);
u32 vk_dlss_pre_instance(const VkExtensionProperties *offered, u32 n, const char **names, u32 *count, u32 max);
u32 vk_dlss_pre_device(u32 vendor, const VkExtensionProperties *offered, u32 n, const char **names, u32 *count,
                       u32 max, u32 *extra_queues);
void vk_dlss_abort_pre_device(void);
void vk_dlss_post_device(VkInstance instance, VkPhysicalDevice phys, VkDevice device, u32 family, u32 count);
void vk_dlss_shutdown(void);
int vk_dlss_active(void);
VkImage vk_dlss_record(VkCommandBuffer cb, int slot, VkImage src, VkFormat fmt, const int crop[4], int w, int h,
                       int out_w, int out_h, int rect[4]);
VkImageView vk_dlss_last_bias(void);
void vk_wait_device_idle(VkDevice device);
PFN_vkVoidFunction vk_dlss_proc(const char *name);
PFN_vkVoidFunction vk_dlss_instance_proc(const char *name);

u32 vk_dlssg_frames(void);
int vk_dlssg_loaded(void);
int vk_dlssg_reflex(void);
u32 vk_dlssg_max(void);
u32 vk_dlssg_running(void);
u32 vk_dlssg_take_presented(void);
u32 vk_dlssg_driver_mult(void);
int vk_dlssg_preset_driver(int *own);
int vk_dlssg_preset_write(int preset);
void vk_dlssg_swapchain(int on);
void vk_dlssg_present(u32 frames, int hdr);

// Fills the DLSS entries of the hook records.
void vk_dlss_install(void);
