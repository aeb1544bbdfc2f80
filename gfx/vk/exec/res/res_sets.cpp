// Descriptor sets of a command buffer, from pools that are reset and recycled at completion.
#include <cstdlib>

#include "core/base/host.h"
#include "gfx/vk/device/vk_device.h"
#include "gfx/vk/exec/res/res_int.h"

namespace {

// Appends a spare or new pool to the record. The last pool in the array is the one alloc_set draws
// from, so its set count restarts at 0 here.
VkDescriptorPool add_pool(CbRes *res) {
  VkDescriptorPool p = res_spare_pool();
  if (!p) {
    // The descriptors are shared by all sets of a pool: 4096 uniform buffers over 256 sets is 16
    // each on average. Sets with more can exhaust a type before the set limit is reached.
    static const VkDescriptorPoolSize sizes[7] = {
        {VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 4096},         {VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 2048},
        {VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 4096}, {VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 1024},
        {VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, 1024},          {VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER, 256},
        {VK_DESCRIPTOR_TYPE_STORAGE_TEXEL_BUFFER, 256},
    };
    VkDescriptorPoolCreateInfo ci{VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
    // No flag for freeing single sets is given, so sets return to the pool only when the whole
    // pool is reset.
    ci.maxSets = RES_POOL_SETS;
    ci.poolSizeCount = 7;
    ci.pPoolSizes = sizes;
    if (vkCreateDescriptorPool(vk_ctx()->device, &ci, nullptr, &p) != VK_SUCCESS) rt_fatal("vk: descriptor pool failed");
  }
  if (res->npools == res->cpools) {
    if (res->cpools > RES_MAX_ENTRIES) rt_fatal("vk: out of memory");
    const int cap = res->cpools ? 2 * res->cpools : 8;
    void *q = realloc(res->pools, (u64)cap * sizeof(VkDescriptorPool));
    if (!q) rt_fatal("vk: out of memory");
    res->pools = static_cast<VkDescriptorPool *>(q);
    res->cpools = cap;
  }
  res->pools[res->npools++] = p;
  res->last_sets = 0;
  return p;
}

VkResult try_alloc(VkDescriptorPool pool, VkDescriptorSetLayout layout, VkDescriptorSet *set) {
  VkDescriptorSetAllocateInfo ai{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO};
  ai.descriptorPool = pool;
  ai.descriptorSetCount = 1;
  ai.pSetLayouts = &layout;
  return vkAllocateDescriptorSets(vk_ctx()->device, &ai, set);
}

}  // namespace

// Tries the last pool, then once more with a pool added for the purpose. The set lives as long as
// the record's pools and is not freed by the caller.
VkDescriptorSet alloc_set(VkExec *ex, VkDescriptorSetLayout layout) {
  CbRes *res = cb_res_new(ex);
  VkDescriptorSet set = nullptr;
  if (res->npools && res->last_sets < RES_POOL_SETS) {
    const VkResult r = try_alloc(res->pools[res->npools - 1], layout, &set);
    if (r == VK_SUCCESS) {
      res->last_sets++;
      return set;
    }
    // These two results only mean that the pool is used up, and fall through to a further pool.
    // Other errors would not be cured by one.
    if (r != VK_ERROR_OUT_OF_POOL_MEMORY && r != VK_ERROR_FRAGMENTED_POOL)
      rt_fatal("vk: descriptor set allocation failed (%d)", (int)r);
  }
  const VkResult r = try_alloc(add_pool(res), layout, &set);
  if (r != VK_SUCCESS) rt_fatal("vk: descriptor set allocation failed twice");
  // add_pool set the count to 0, and the set just allocated is the first.
  res->last_sets = 1;
  return set;
}
