// The menu drawn by its real Vulkan back end into an image of our own instead of a swapchain
// image, then read back: pictures of the menu without a window or a presenter.
#include "tests/ui/menu_offscreen.h"

#include <gtest/gtest.h>

#include <cstring>

#include "gfx/present/gfx_present_hooks.h"
#include "gfx/vk/sync/vk_sync.h"
#include "ui/menu/menu.h"

namespace {

// Draws one menu frame into an image of its own, copies that into a buffer the host can read and
// converts the texels to 8-bit RGBA. menu_overlay_frame runs first and tells whether there is
// anything to draw; menu_overlay_draw then records into the rendering opened here. memory_type
// serves both allocations: it returns the first type that the resource allows and that has all the
// wanted properties, or ~0u if there is none. The objects live for one call and are destroyed
// after the queue has gone idle.
u32 memory_type(VkPhysicalDevice phys, u32 bits, VkMemoryPropertyFlags want) {
  VkPhysicalDeviceMemoryProperties mp;
  vkGetPhysicalDeviceMemoryProperties(phys, &mp);
  for (u32 i = 0; i < mp.memoryTypeCount; i++)
    if ((bits >> i & 1) && (mp.memoryTypes[i].propertyFlags & want) == want) return i;
  return ~0u;
}

}  // namespace

std::vector<u8> menu_offscreen_frame(VkCtx *c, VkFormat f, u32 W, u32 H, u64 frame) {
  MenuTarget t{c->instance, c->phys, c->device, c->gfx_family, c->gfx_queue, f, W, H, (int)W, (int)H, 0};
  const char *shot = nullptr;
  // Comes before any Vulkan object is created, so the early return has nothing to free.
  if (menu_overlay_frame(frame, &t, &shot) != 1) {
    ADD_FAILURE() << "format " << f << ": the menu drew nothing";
    return {};
  }
  VkDevice d = c->device;
  VkImageCreateInfo ii{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
  ii.imageType = VK_IMAGE_TYPE_2D;
  ii.format = f;
  ii.extent = {W, H, 1};
  ii.mipLevels = ii.arrayLayers = 1;
  ii.samples = VK_SAMPLE_COUNT_1_BIT;
  // Drawn to as a colour attachment, then read as the source of the copy.
  ii.usage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
  VkImage img;
  EXPECT_EQ(vkCreateImage(d, &ii, nullptr, &img), VK_SUCCESS);
  VkMemoryRequirements ir;
  vkGetImageMemoryRequirements(d, img, &ir);
  VkMemoryAllocateInfo ai{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
  ai.allocationSize = ir.size;
  ai.memoryTypeIndex = memory_type(c->phys, ir.memoryTypeBits, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
  VkDeviceMemory im;
  EXPECT_EQ(vkAllocateMemory(d, &ai, nullptr, &im), VK_SUCCESS);
  vkBindImageMemory(d, img, im, 0);
  VkImageViewCreateInfo vi{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
  vi.image = img;
  vi.viewType = VK_IMAGE_VIEW_TYPE_2D;
  vi.format = f;
  vi.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  VkImageView view;
  EXPECT_EQ(vkCreateImageView(d, &vi, nullptr, &view), VK_SUCCESS);
  VkBufferCreateInfo bi{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
  // The three formats converted below take 4 bytes a texel. The ull keeps the product in 64 bits.
  bi.size = 4ull * W * H;
  bi.usage = VK_BUFFER_USAGE_TRANSFER_DST_BIT;
  VkBuffer buf;
  EXPECT_EQ(vkCreateBuffer(d, &bi, nullptr, &buf), VK_SUCCESS);
  VkMemoryRequirements br;
  vkGetBufferMemoryRequirements(d, buf, &br);
  ai.allocationSize = br.size;
  // Host visible so that it can be mapped, coherent so that no vkInvalidateMappedMemoryRanges is
  // needed before reading.
  ai.memoryTypeIndex = memory_type(c->phys, br.memoryTypeBits,
                                   VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
  VkDeviceMemory bm;
  EXPECT_EQ(vkAllocateMemory(d, &ai, nullptr, &bm), VK_SUCCESS);
  vkBindBufferMemory(d, buf, bm, 0);

  VkCommandPoolCreateInfo pi{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
  pi.queueFamilyIndex = c->gfx_family;
  VkCommandPool pool;
  EXPECT_EQ(vkCreateCommandPool(d, &pi, nullptr, &pool), VK_SUCCESS);
  VkCommandBufferAllocateInfo ci{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
  ci.commandPool = pool;
  ci.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
  ci.commandBufferCount = 1;
  VkCommandBuffer cb;
  EXPECT_EQ(vkAllocateCommandBuffers(d, &ci, &cb), VK_SUCCESS);
  VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
  begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
  vkBeginCommandBuffer(cb, &begin);
  VkImageMemoryBarrier b{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
  b.srcQueueFamilyIndex = b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  b.image = img;
  b.subresourceRange = vi.subresourceRange;
  // The new image holds nothing worth keeping, and the clear overwrites it anyway.
  b.oldLayout = VK_IMAGE_LAYOUT_UNDEFINED;
  b.newLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
  b.dstAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
  vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, 0, 0,
                       nullptr, 0, nullptr, 1, &b);
  VkRenderingAttachmentInfo att{VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO};
  att.imageView = view;
  att.imageLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
  // Pixels the menu leaves alone come out in the known grey.
  att.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
  att.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
  att.clearValue.color = {{MENU_OFFSCREEN_GREY, MENU_OFFSCREEN_GREY, MENU_OFFSCREEN_GREY, 1.0f}};
  VkRenderingInfo ri{VK_STRUCTURE_TYPE_RENDERING_INFO};
  ri.renderArea = {{0, 0}, {W, H}};
  ri.layerCount = 1;
  ri.colorAttachmentCount = 1;
  ri.pColorAttachments = &att;
  vkCmdBeginRendering(cb, &ri);
  menu_overlay_draw(cb);
  vkCmdEndRendering(cb);
  // The same barrier struct is used again: the copy must wait for the colour writes and needs the
  // image in the transfer layout.
  b.oldLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
  b.newLayout = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
  b.srcAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
  b.dstAccessMask = VK_ACCESS_TRANSFER_READ_BIT;
  vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0, nullptr,
                       0, nullptr, 1, &b);
  // The zeroed row length and image height mean tightly packed rows, so the texel at (x, y) is
  // number y * W + x in the buffer.
  VkBufferImageCopy region{};
  region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  region.imageExtent = {W, H, 1};
  vkCmdCopyImageToBuffer(cb, img, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, buf, 1, &region);
  // Makes the copy's writes visible to host reads; waiting for the queue does not do that by
  // itself.
  VkBufferMemoryBarrier hb{VK_STRUCTURE_TYPE_BUFFER_MEMORY_BARRIER};
  hb.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
  hb.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
  hb.srcQueueFamilyIndex = hb.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  hb.buffer = buf;
  hb.size = VK_WHOLE_SIZE;
  vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0, 0, nullptr, 1, &hb, 0,
                       nullptr);
  vkEndCommandBuffer(cb);
  VkSubmitInfo si{VK_STRUCTURE_TYPE_SUBMIT_INFO};
  si.commandBufferCount = 1;
  si.pCommandBuffers = &cb;
  // Vulkan wants one thread at a time on a queue, and that goes for the wait as well as the
  // submit, so the lock spans both.
  vk_queue_lock();
  EXPECT_EQ(vkQueueSubmit(c->gfx_queue, 1, &si, VK_NULL_HANDLE), VK_SUCCESS);
  // Both the read back and the destruction below need the commands to have finished.
  vkQueueWaitIdle(c->gfx_queue);
  vk_queue_unlock();

  std::vector<u8> px(4ull * W * H);
  void *p = nullptr;
  vkMapMemory(d, bm, 0, VK_WHOLE_SIZE, 0, &p);
  const u32 *texel = static_cast<const u32 *>(p);
  for (u32 i = 0; i < W * H; i++) {
    const u32 v = texel[i];
    u8 *o = &px[4 * i];
    switch (f) {
      case VK_FORMAT_B8G8R8A8_UNORM:
        // Read as a little-endian number, blue is the lowest byte: 0xFF102030 gives 10, 20, 30,
        // FF.
        o[0] = (u8)(v >> 16), o[1] = (u8)(v >> 8), o[2] = (u8)v, o[3] = (u8)(v >> 24);
        break;
      case VK_FORMAT_A2B10G10R10_UNORM_PACK32:
        // Red sits in the low 10 bits. Dropping 2 bits of each colour maps 1023 to 255 and 512 to
        // 128.
        o[0] = (u8)((v & 1023) >> 2), o[1] = (u8)((v >> 10 & 1023) >> 2), o[2] = (u8)((v >> 20 & 1023) >> 2);
        // The 2-bit alpha 0 to 3 is spread over the full range: 0, 85, 170, 255.
        o[3] = (u8)((v >> 30) * 85);
        break;
      default:  // R8G8B8A8
        // The bytes are already in the order wanted.
        memcpy(o, &v, 4);
        break;
    }
  }
  vkUnmapMemory(d, bm);
  // Frees the command buffer with it.
  vkDestroyCommandPool(d, pool, nullptr);
  vkDestroyBuffer(d, buf, nullptr);
  vkFreeMemory(d, bm, nullptr);
  // The view goes before its image, and the memory after the image bound to it.
  vkDestroyImageView(d, view, nullptr);
  vkDestroyImage(d, img, nullptr);
  vkFreeMemory(d, im, nullptr);
  return px;
}
