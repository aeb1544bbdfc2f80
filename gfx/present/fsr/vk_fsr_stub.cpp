// Placeholder until FSR exists: the present scales bilinearly.
#include "gfx/present/fsr/vk_fsr.h"

int vk_fsr_record(VkCommandBuffer, int, VkImage, VkFormat, int, int, const int *, VkImage, int, int, int, int) {
  return 0;
}
void vk_fsr_release(void) {}
