// Decisions of the initialisation that depend only on settings and device answers.
#include <cstring>

#include "gfx/vk/pipe/reg/reg_int.h"

#include <vulkan/vulkan.h>

int reg_dyn_vertex(const char *setting, int device_has, u32 vendor, u32 api, const char **why) {
  if (why) *why = nullptr;
  if (!device_has) return 0;
  if (setting && strcmp(setting, "0") == 0) {
    if (why) *why = "KZV_VK_DYN_VERTEX=0";
    return 0;
  }
  if (setting && *setting) return 1;
  // Left to the driver: one vendor's older driver draws nothing with it.
  if (vendor == 0x8086 && api < VK_MAKE_API_VERSION(0, 1, 3, 216)) {
    if (why) *why = "Intel's older Windows driver draws nothing with it";
    return 0;
  }
  return 1;
}
