// Property, queue-family and memory answers changed as configured.
#include <algorithm>

#include "tests/vklayer/layer.h"

void layer_apply_props(const LayerConfig &c, VkPhysicalDeviceProperties *p) {
  if (!p) return;
  if (c.api) p->apiVersion = *c.api;
  if (c.device_type) p->deviceType = *c.device_type;
  if (c.ssbo_align) p->limits.minStorageBufferOffsetAlignment = *c.ssbo_align;
  if (c.vendor_id) p->vendorID = *c.vendor_id;
}

void layer_apply_props2(const LayerConfig &c, VkPhysicalDeviceProperties2 *p) {
  if (!p) return;
  layer_apply_props(c, &p->properties);
  for (auto *s = static_cast<VkBaseOutStructure *>(p->pNext); s; s = s->pNext) {
    switch (s->sType) {
      case VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SUBGROUP_PROPERTIES: {
        auto *sp = reinterpret_cast<VkPhysicalDeviceSubgroupProperties *>(s);
        if (c.sg_size) sp->subgroupSize = *c.sg_size;
        break;
      }
      case VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_1_PROPERTIES: {
        auto *v = reinterpret_cast<VkPhysicalDeviceVulkan11Properties *>(s);
        if (c.sg_size) v->subgroupSize = *c.sg_size;
        break;
      }
      case VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_PROPERTIES: {
        auto *v = reinterpret_cast<VkPhysicalDeviceVulkan12Properties *>(s);
        if (c.driver_id) v->driverID = *c.driver_id;
        break;
      }
      case VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DRIVER_PROPERTIES: {
        auto *v = reinterpret_cast<VkPhysicalDeviceDriverProperties *>(s);
        if (c.driver_id) v->driverID = *c.driver_id;
        break;
      }
      case VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_PROPERTIES: {
        auto *v = reinterpret_cast<VkPhysicalDeviceVulkan13Properties *>(s);
        if (c.sg_min) v->minSubgroupSize = *c.sg_min;
        if (c.sg_max) v->maxSubgroupSize = *c.sg_max;
        if (c.sg_stages) v->requiredSubgroupSizeStages = *c.sg_stages;
        break;
      }
      case VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SUBGROUP_SIZE_CONTROL_PROPERTIES: {
        auto *v = reinterpret_cast<VkPhysicalDeviceSubgroupSizeControlProperties *>(s);
        if (c.sg_min) v->minSubgroupSize = *c.sg_min;
        if (c.sg_max) v->maxSubgroupSize = *c.sg_max;
        if (c.sg_stages) v->requiredSubgroupSizeStages = *c.sg_stages;
        break;
      }
      default:
        break;
    }
  }
}

void layer_apply_queue_families(const LayerConfig &c, uint32_t count, VkQueueFamilyProperties *q) {
  if (!q || !c.ts_bits) return;
  for (uint32_t i = 0; i < count; i++) q[i].timestampValidBits = *c.ts_bits;
}

void layer_apply_queue_families2(const LayerConfig &c, uint32_t count,
                                 VkQueueFamilyProperties2 *q) {
  if (!q || !c.ts_bits) return;
  for (uint32_t i = 0; i < count; i++) q[i].queueFamilyProperties.timestampValidBits = *c.ts_bits;
}

void layer_apply_memory(const LayerConfig &c, VkPhysicalDeviceMemoryProperties *m) {
  if (!m) return;
  uint32_t n = std::min<uint32_t>(m->memoryHeapCount, static_cast<uint32_t>(c.heap_mib.size()));
  for (uint32_t i = 0; i < n; i++) {
    if (c.heap_mib[i]) m->memoryHeaps[i].size = *c.heap_mib[i] << 20;
  }
}

void layer_apply_memory2(const LayerConfig &c, VkPhysicalDeviceMemoryProperties2 *m) {
  if (!m) return;
  layer_apply_memory(c, &m->memoryProperties);
  for (auto *s = static_cast<VkBaseOutStructure *>(m->pNext); s; s = s->pNext) {
    if (s->sType != VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MEMORY_BUDGET_PROPERTIES_EXT) continue;
    // A heap made smaller cannot offer more than its new size.
    auto *b = reinterpret_cast<VkPhysicalDeviceMemoryBudgetPropertiesEXT *>(s);
    uint32_t n = m->memoryProperties.memoryHeapCount;
    for (uint32_t i = 0; i < n && i < c.heap_mib.size(); i++) {
      if (!c.heap_mib[i]) continue;
      VkDeviceSize size = m->memoryProperties.memoryHeaps[i].size;
      b->heapBudget[i] = std::min(b->heapBudget[i], size);
      b->heapUsage[i] = std::min(b->heapUsage[i], size);
    }
  }
}
