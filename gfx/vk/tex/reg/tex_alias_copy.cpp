// The content of a live image carried into a new image at the same address: image to a transfer
// buffer to image, level by level and layer by layer, on the command buffer the replay lends.
#include <cstdlib>

#include "core/base/host.h"
#include "gfx/vk/device/vk_hooks.h"
#include "gfx/vk/rec/vk_rec.h"
#include "gfx/vk/tex/reg/tex_alias_int.h"

namespace {

// Carries texels from one live image to a new one through a buffer. tex_alias_fill asks
// alias_covers first and then calls alias_copy, which borrows a command buffer, lays out the
// regions, borrows a transfer buffer of that size and records both copies. The same region array
// serves both directions, so the two images must agree in block size and extent. When either step
// answers 0, the caller initialises the new image instead.
constexpr VkAccessFlags2 kRW = VK_ACCESS_2_MEMORY_READ_BIT | VK_ACCESS_2_MEMORY_WRITE_BIT;

std::atomic<int> g_drop_logs;

u32 at_least_1(u32 v) { return v ? v : 1; }

// One region per level and layer, tightly packed, each start rounded up to 16 bytes; their bytes.
u64 regions_of(const Tex *e, const Tex *s, VkBufferImageCopy **out, u32 *n) {
  u32 bw = 1, bh = 1;
  const u64 bpb = img_block(e, &bw, &bh);
  const u32 levels = e->pub.levels < s->pub.levels ? e->pub.levels : s->pub.levels;
  const u32 layers = e->pub.layers < s->pub.layers ? e->pub.layers : s->pub.layers;
  // The extra element keeps the request above zero bytes; calloc may return null for zero, which
  // would be taken for lack of memory.
  auto *r = static_cast<VkBufferImageCopy *>(calloc((size_t)levels * layers + 1, sizeof(VkBufferImageCopy)));
  if (!r) rt_fatal("vk: out of memory for an alias copy");
  u64 total = 0;
  u32 k = 0;
  for (u32 l = 0; l < levels; l++) {
    const u32 w = at_least_1(e->pub.width >> l), h = at_least_1(e->pub.height >> l), d = at_least_1(e->pub.depth >> l);
    // Partial blocks count whole: a 10x10 level in 4x4 blocks of 16 bytes is 3 * 3 * 16 = 144
    // bytes, and its 5x5 next level 2 * 2 * 16 = 64.
    const u64 bytes = (u64)((w + bw - 1) / bw) * ((h + bh - 1) / bh) * d * bpb;
    for (u32 a = 0; a < layers; a++) {
      VkBufferImageCopy &c = r[k++];
      c.bufferOffset = total;
      c.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, l, a, 1};
      c.imageExtent = {w, h, d};
      // Vulkan wants bufferOffset to be a multiple of the block size, and 16 serves blocks of 1,
      // 2, 4, 8 or 16 bytes. A 1x1 level of 4 bytes thus advances by 16.
      total += (bytes + 15) & ~15ull;
    }
  }
  *out = r;
  *n = k;
  return total;
}

void record(VkCommandBuffer cb, Tex *e, const Tex *s, VkBuffer buf, const VkBufferImageCopy *r, u32 n) {
  // Earlier work of any kind may have written the source, so its writes must be finished and
  // visible before the copy reads them.
  rc_memory_barrier(cb, VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT, kRW, VK_PIPELINE_STAGE_2_COPY_BIT,
                    VK_ACCESS_2_TRANSFER_READ_BIT);
  rc_vkCmdCopyImageToBuffer(cb, s->pub.image, VK_IMAGE_LAYOUT_GENERAL, buf, n, r);

  VkMemoryBarrier2 mb{VK_STRUCTURE_TYPE_MEMORY_BARRIER_2};
  mb.srcStageMask = VK_PIPELINE_STAGE_2_COPY_BIT;
  mb.srcAccessMask = VK_ACCESS_2_TRANSFER_WRITE_BIT;
  mb.dstStageMask = VK_PIPELINE_STAGE_2_COPY_BIT;
  // Makes the buffer filled by the first copy readable by the second; without this the second
  // could read old bytes.
  mb.dstAccessMask = VK_ACCESS_2_TRANSFER_READ_BIT | VK_ACCESS_2_TRANSFER_WRITE_BIT;
  VkImageMemoryBarrier2 ib{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER_2};
  ib.srcStageMask = VK_PIPELINE_STAGE_2_COPY_BIT;
  ib.dstStageMask = VK_PIPELINE_STAGE_2_COPY_BIT;
  ib.dstAccessMask = VK_ACCESS_2_TRANSFER_WRITE_BIT;
  // Discards what the new image held, over all its levels and layers. Any texel the copy misses
  // stays undefined, hence the coverage check beforehand.
  ib.oldLayout = VK_IMAGE_LAYOUT_UNDEFINED;
  ib.newLayout = VK_IMAGE_LAYOUT_GENERAL;
  ib.srcQueueFamilyIndex = ib.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  ib.image = e->pub.image;
  ib.subresourceRange = {e->pub.aspect, 0, e->pub.levels, 0, e->pub.layers};
  VkDependencyInfo dep{VK_STRUCTURE_TYPE_DEPENDENCY_INFO};
  dep.memoryBarrierCount = 1;
  dep.pMemoryBarriers = &mb;
  dep.imageMemoryBarrierCount = 1;
  dep.pImageMemoryBarriers = &ib;
  rc_vkCmdPipelineBarrier2(cb, &dep);

  rc_vkCmdCopyBufferToImage(cb, buf, e->pub.image, VK_IMAGE_LAYOUT_GENERAL, n, r);
  rc_memory_barrier(cb, VK_PIPELINE_STAGE_2_COPY_BIT, VK_ACCESS_2_TRANSFER_WRITE_BIT,
                    VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT, kRW);
}

}  // namespace

int alias_covers(const Tex *e, const Tex *s) {
  // With different numbers of top levels left out, level 0 of one image is not level 0 of the
  // other.
  if (e->pub.drop != s->pub.drop) {
    if (g_drop_logs.fetch_add(1, std::memory_order_relaxed) < 8)
      rt_log("vk: alias copy %#llx: levels dropped %u and %u differ: not copied", (unsigned long long)e->key.addr,
             (unsigned)e->pub.drop, (unsigned)s->pub.drop);
    return 0;
  }
  // A source with 10 levels can fill an image of 8, but not the reverse.
  return s->pub.levels >= e->pub.levels && s->pub.layers >= e->pub.layers;
}

int alias_copy(Tex *e, const Tex *s) {
  int reopen = 0;
  VkCommandBuffer cb = vk_hooks.exec_inline_begin(&reopen);
  if (!cb) return 0;
  VkBufferImageCopy *r = nullptr;
  u32 n = 0;
  const u64 bytes = regions_of(e, s, &r, &n);
  VkBuffer buf = vk_hooks.exec_inline_buffer(bytes);
  // Without a buffer nothing is recorded, yet exec_inline_end below must still run to close what
  // exec_inline_begin opened, with the reopen value it gave.
  if (buf) record(cb, e, s, buf, r, n);
  free(r);
  vk_hooks.exec_inline_end(reopen);
  return buf != VK_NULL_HANDLE;
}
