// What the device says of an image create info: whether its format properties cover the image,
// and whether the usage and flags are accepted (answers cached: image creation asks the same
// few questions for every texture of a format).
#include "gfx/vk/device/vk_device.h"
#include "gfx/vk/tex/image/tex_image_int.h"

namespace {

// Answers two questions about a planned image by asking the Vulkan driver. block_views_ok asks
// each time and compares the returned limits with the image's size, levels and layers. usage_ok
// only wants to know whether the combination is accepted, so it looks for an earlier answer in a
// small table first and adds the driver's answer after a miss. The table and its count are touched
// only under g_cache_lock, which is not held during the driver query.
struct UsageAnswer {
  VkFormat format;
  VkImageType type;
  VkImageUsageFlags usage;
  VkImageCreateFlags flags;
  int listed;
  int ok;
};

// Queries may come from several threads; the cache has its own lock.
PlatMutex g_cache_lock;
std::atomic<int (*)(const VkImageCreateInfo *)> g_answer;  // tests
// Entries are not evicted: once 64 are stored, a new combination goes to the driver on each call
// until usage_cache_reset.
UsageAnswer g_cache[64] GUARDED_BY(g_cache_lock);
int g_ncache GUARDED_BY(g_cache_lock);

const VkImageFormatListCreateInfo *chained_list(const VkImageCreateInfo *ci) {
  for (auto *s = (const VkBaseInStructure *)ci->pNext; s; s = s->pNext)
    if (s->sType == VK_STRUCTURE_TYPE_IMAGE_FORMAT_LIST_CREATE_INFO) return (const VkImageFormatListCreateInfo *)s;
  return nullptr;
}

}  // namespace

int block_views_ok(const VkImageCreateInfo *ci) {
  VkCtx *c = vk_ctx();
  if (!c) return 0;
  VkImageFormatProperties p{};
  if (vkGetPhysicalDeviceImageFormatProperties(c->phys, ci->format, ci->imageType, ci->tiling, ci->usage, ci->flags,
                                               &p) != VK_SUCCESS)
    return 0;
  // Success only says that the combination exists. An image 16384 wide on a format whose
  // maxExtent.width is 8192 is still refused here.
  return p.maxExtent.width >= ci->extent.width && p.maxExtent.height >= ci->extent.height &&
         p.maxExtent.depth >= ci->extent.depth && p.maxMipLevels >= ci->mipLevels &&
         p.maxArrayLayers >= ci->arrayLayers;
}

int usage_ok(const VkImageCreateInfo *ci) {
  VkCtx *c = vk_ctx();
  if (!c) return 0;
  // Taken before the lookup, so a replaced answer neither comes from the table nor enters it.
  if (auto answer = g_answer.load()) return answer(ci);
  const VkImageFormatListCreateInfo *list = chained_list(ci);
  const int listed = list != nullptr;
  plat_mutex_lock(&g_cache_lock);
  for (int i = 0; i < g_ncache; i++) {
    const UsageAnswer &a = g_cache[i];
    if (a.format == ci->format && a.type == ci->imageType && a.usage == ci->usage && a.flags == ci->flags &&
        a.listed == listed) {
      const int ok = a.ok;
      plat_mutex_unlock(&g_cache_lock);
      return ok;
    }
  }
  // The lock is dropped before the slow query. Two threads missing at once may both append the
  // same key; the lookup stops at the first match, so the second entry just takes up a slot.
  plat_mutex_unlock(&g_cache_lock);

  VkPhysicalDeviceImageFormatInfo2 info{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_IMAGE_FORMAT_INFO_2};
  VkImageFormatListCreateInfo chained{};
  if (list) {
    chained = *list;
    // Works on a copy because ci is const and whatever follows the list in the creation chain must
    // not reach this query. The copy still points at the caller's array of formats.
    chained.pNext = nullptr;
    info.pNext = &chained;
  }
  info.format = ci->format;
  info.type = ci->imageType;
  // Fixed whatever ci->tiling says, which is why the key holds no tiling.
  info.tiling = VK_IMAGE_TILING_OPTIMAL;
  info.usage = ci->usage;
  info.flags = ci->flags;
  VkImageFormatProperties2 props{VK_STRUCTURE_TYPE_IMAGE_FORMAT_PROPERTIES_2};
  // The returned limits are not read, so the image's extent, levels and layers need not be part of
  // the key.
  const int ok = vkGetPhysicalDeviceImageFormatProperties2(c->phys, &info, &props) == VK_SUCCESS;

  plat_mutex_lock(&g_cache_lock);
  if (g_ncache < 64) g_cache[g_ncache++] = UsageAnswer{ci->format, ci->imageType, ci->usage, ci->flags, listed, ok};
  plat_mutex_unlock(&g_cache_lock);
  return ok;
}

void usage_cache_reset(void) {
  plat_mutex_lock(&g_cache_lock);
  g_ncache = 0;
  plat_mutex_unlock(&g_cache_lock);
}

void tex_image_test_usage(int (*answer)(const VkImageCreateInfo *ci)) { g_answer.store(answer); }
