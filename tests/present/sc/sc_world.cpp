/*
 * Gives the present tests a device in a child process, pictures with computable pixels, and a way
 * to compare what was presented. sc_up must come first, because the picture functions use the
 * context it creates. A picture is filled through a staging buffer and a one-time command buffer,
 * and its allocation is kept in a map until sc_picture_free. sc_capture brings the captured pixels
 * into the same byte order as sc_pixel, so sc_check can compare whole words. Setup failures and
 * validation errors reach the parent as exit codes.
 */
#include "tests/present/sc/sc_world.h"

#include <unistd.h>
#include <vk_mem_alloc.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

#include "gfx/present/sc/gfx_present.h"
#include "gfx/present/shot/gfx_shot.h"
#include "gfx/vk/device/vk_device.h"
#include "gfx/vk/sync/vk_sync.h"

namespace {

// Remembers the allocation behind each image, so callers need only hold the VkImage. There is no
// lock around it, so pictures must be made and freed by one thread at a time.
std::map<VkImage, VmaAllocation> g_held;

struct Upload {
  VkImage image;
  VkBuffer buf;
  int w, h;
  VkImageLayout layout;
};

// Deliberately broad: it waits for all earlier commands and blocks all later ones, so it fits any
// pair of layouts. It covers only mip 0 and layer 0 of a colour image.
void barrier(VkCommandBuffer cb, VkImage image, VkImageLayout from, VkImageLayout to) {
  VkImageMemoryBarrier2 b{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER_2};
  b.srcStageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
  b.srcAccessMask = VK_ACCESS_2_MEMORY_WRITE_BIT;
  b.dstStageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
  b.dstAccessMask = VK_ACCESS_2_MEMORY_READ_BIT | VK_ACCESS_2_MEMORY_WRITE_BIT;
  b.oldLayout = from;
  b.newLayout = to;
  b.srcQueueFamilyIndex = b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  b.image = image;
  b.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  VkDependencyInfo dep{VK_STRUCTURE_TYPE_DEPENDENCY_INFO};
  dep.imageMemoryBarrierCount = 1;
  dep.pImageMemoryBarriers = &b;
  vkCmdPipelineBarrier2(cb, &dep);
}

// Returns only after the queue is idle, which is what lets the caller destroy the staging buffer
// straight away.
void run_once(const Upload &u) {
  VkCtx *c = vk_ctx();
  VkCommandPool pool;
  VkCommandPoolCreateInfo pci{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
  pci.queueFamilyIndex = c->gfx_family;
  vkCreateCommandPool(c->device, &pci, nullptr, &pool);
  VkCommandBufferAllocateInfo ai{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
  ai.commandPool = pool;
  ai.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
  ai.commandBufferCount = 1;
  VkCommandBuffer cb;
  vkAllocateCommandBuffers(c->device, &ai, &cb);
  VkCommandBufferBeginInfo bi{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
  vkBeginCommandBuffer(cb, &bi);
  // UNDEFINED as the old layout discards the contents, which is fine because the copy overwrites
  // the whole image.
  barrier(cb, u.image, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
  // The zeroed row length and image height mean tightly packed rows, matching the w * h * 4 bytes
  // of the buffer.
  VkBufferImageCopy r{};
  r.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  r.imageExtent = {(u32)u.w, (u32)u.h, 1};
  vkCmdCopyBufferToImage(cb, u.buf, u.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &r);
  barrier(cb, u.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, u.layout);
  vkEndCommandBuffer(cb);
  VkSubmitInfo si{VK_STRUCTURE_TYPE_SUBMIT_INFO};
  si.commandBufferCount = 1;
  si.pCommandBuffers = &cb;
  // Vulkan requires access to a queue to be externally synchronized, so both the submit and the
  // idle wait stay under the lock.
  vk_queue_lock();
  vkQueueSubmit(c->gfx_queue, 1, &si, VK_NULL_HANDLE);
  vkQueueWaitIdle(c->gfx_queue);
  vk_queue_unlock();
  // Destroying the pool also frees the command buffer allocated from it.
  vkDestroyCommandPool(c->device, pool, nullptr);
}

}  // namespace

// The environment is set before the hooks are installed and the device is made. The caller's
// entries come last and overwrite, so a test can replace even the validation setting made here.
void sc_up(const std::vector<std::string> &env, bool layer) {
  setenv("KZV_VK_VALIDATION", "1", 1);
  if (layer) {
    setenv("VK_ADD_LAYER_PATH", KZV_TESTLAYER_DIR, 1);
    setenv("VK_INSTANCE_LAYERS", "VK_LAYER_KZV_test", 1);
  }
  for (const std::string &e : env) {
    // Splits at the first '=', so a value may contain further ones: "A=b=c" sets A to "b=c".
    const size_t eq = e.find('=');
    setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
  }
  gfx_present_install();
  if (!vk_init()) sc_finish(90);
}

void sc_finish(int code) {
  // _exit does not flush stdio buffers, so without these calls buffered log lines would never
  // reach the parent.
  fflush(stdout);
  fflush(stderr);
  // Only a success is turned into 91; a test's own failure code is kept, as it says which step
  // failed.
  if (code == 0 && vk_validation_errors_total() != 0) code = 91;
  _exit(code);
}

// Each channel depends on the position in its own way, so shifted or swapped pixels show up. For
// (40, 2): r = 282 & 0xFF = 0x1A, g = 17 = 0x11, b = 40 ^ 2 = 0x2A, giving 0xFF2A111A.
u32 sc_pixel(int x, int y) {
  const u32 r = (u32)(x * 7 + y) & 0xFF, g = (u32)(y * 3 + 11) & 0xFF, b = (u32)(x ^ y) & 0xFF;
  return r | g << 8 | b << 16 | 0xFF000000u;
}

VkImage sc_picture(int w, int h, VkImageLayout layout) {
  std::vector<u32> px((size_t)w * h);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) px[(size_t)y * w + x] = sc_pixel(x, y);
  return sc_picture_of(w, h, layout, px.data());
}

VkImage sc_picture_of(int w, int h, VkImageLayout layout, const u32 *pixels) {
  VkCtx *c = vk_ctx();
  VkImageCreateInfo ci{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
  ci.imageType = VK_IMAGE_TYPE_2D;
  ci.format = VK_FORMAT_R8G8B8A8_UNORM;
  ci.extent = {(u32)w, (u32)h, 1};
  ci.mipLevels = 1;
  ci.arrayLayers = 1;
  ci.samples = VK_SAMPLE_COUNT_1_BIT;
  ci.tiling = VK_IMAGE_TILING_OPTIMAL;
  ci.usage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT |
             VK_IMAGE_USAGE_STORAGE_BIT;
  VmaAllocationCreateInfo ac{};
  ac.usage = VMA_MEMORY_USAGE_AUTO;
  VkImage image;
  VmaAllocation alloc;
  if (vmaCreateImage(c->vma, &ci, &ac, &image, &alloc, nullptr) != VK_SUCCESS) sc_finish(92);
  // From here the image is the caller's to release with sc_picture_free.
  g_held[image] = alloc;

  VkBufferCreateInfo bci{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
  bci.size = (VkDeviceSize)w * h * 4;
  bci.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT;
  VmaAllocationCreateInfo bac{};
  bac.usage = VMA_MEMORY_USAGE_AUTO;
  bac.flags = VMA_ALLOCATION_CREATE_HOST_ACCESS_SEQUENTIAL_WRITE_BIT | VMA_ALLOCATION_CREATE_MAPPED_BIT;
  VkBuffer buf;
  VmaAllocation balloc;
  VmaAllocationInfo info;
  if (vmaCreateBuffer(c->vma, &bci, &bac, &buf, &balloc, &info) != VK_SUCCESS) sc_finish(93);
  memcpy(info.pMappedData, pixels, (size_t)w * h * 4);
  // Needed where the memory is not host-coherent; on coherent memory it does nothing.
  vmaFlushAllocation(c->vma, balloc, 0, VK_WHOLE_SIZE);
  run_once(Upload{image, buf, w, h, layout});
  vmaDestroyBuffer(c->vma, buf, balloc);
  return image;
}

// An image that is not in the map, including one already freed, is ignored.
void sc_picture_free(VkImage image) {
  auto it = g_held.find(image);
  if (it == g_held.end()) return;
  // A present without a capture does not wait for its GPU work.
  vk_queue_lock();
  vkDeviceWaitIdle(vk_ctx()->device);
  vk_queue_unlock();
  vmaDestroyImage(vk_ctx()->vma, image, it->second);
  g_held.erase(it);
}

std::vector<u32> sc_capture(int *w, int *h) {
  const void *px = nullptr;
  VkFormat fmt{};
  *w = *h = 0;
  if (!vk_present_captured(&px, w, h, &fmt)) return {};
  std::vector<u32> out((size_t)*w * *h);
  memcpy(out.data(), px, out.size() * 4);
  // Swaps the lowest and third bytes and keeps green and alpha: 0xFF102030 becomes 0xFF302010.
  if (fmt == VK_FORMAT_B8G8R8A8_UNORM || fmt == VK_FORMAT_B8G8R8A8_SRGB)
    for (u32 &v : out) v = (v & 0xFF00FF00u) | (v & 0xFF) << 16 | (v >> 16 & 0xFF);
  return out;
}

std::string sc_check(const std::vector<u32> &px, int w, int h, int rx, int ry, int rw, int rh, int cx, int cy) {
  if (px.size() != (size_t)w * h) return "no capture";
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      const bool in = x >= rx && x < rx + rw && y >= ry && y < ry + rh;
      // Window position minus the rectangle's corner plus the crop's start gives the picture
      // position: with rx = 80 and cx = 0, column 85 must hold picture column 5.
      const u32 want = in ? sc_pixel(cx + x - rx, cy + y - ry) : 0xFF000000u;
      const u32 got = px[(size_t)y * w + x];
      if (got != want) {
        char b[160];
        snprintf(b, sizeof b, "pixel (%d, %d) of %dx%d is %08x, not %08x (%s)", x, y, w, h, got, want,
                 in ? "picture" : "bar");
        return b;
      }
    }
  return "";
}
