// Reading a colour image back in tests: one level and layer of an image in the general layout (as
// texture images are kept), after all work sent before, copied into a host-visible buffer
// through the upload batch.
#pragma once

#include <vulkan/vulkan.h>

#include <vector>

#include "platform/plat_types.h"

// bytes of the copy of extent at (level, layer); a buffer filled with 0xCD first, so bytes the
// copy did not reach show.
std::vector<u8> vk_test_read_image(VkImage image, u32 level, u32 layer, VkExtent3D extent, u64 bytes);
