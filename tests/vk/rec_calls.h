// The recorder's Vulkan calls as text, for tests without a device: fake dispatch-table entries note
// what they were called with, the test takes the list.
#pragma once

#include <vulkan/vulkan.h>

#include <string>
#include <vector>

#include "platform/plat_types.h"

void rec_calls_note(const std::string &s);
// The calls noted since the last take; the list starts empty again.
std::vector<std::string> rec_calls_take(void);

VKAPI_ATTR void VKAPI_CALL rec_fake_cull(VkCommandBuffer, VkCullModeFlags m);
VKAPI_ATTR void VKAPI_CALL rec_fake_draw(VkCommandBuffer, u32 n, u32, u32, u32);
