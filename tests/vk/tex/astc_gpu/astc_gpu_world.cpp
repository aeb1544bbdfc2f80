/*
 * Builds the compute pipelines once per suite, then runs each request as upload, dispatch and
 * read-back. The handles live in the file-wide g, which SetUpTestSuite fills, SetUp checks before
 * each test and TearDownTestSuite clears. decode and encode share one pattern: fill host buffers
 * with marker bytes, place the input at an offset, let run dispatch and wait, then copy the result
 * out and check that the markers around it survived. driver_decode takes another path, through a
 * buffer-to-image copy and a blit, to get the driver's own reading of the blocks.
 */
#include "tests/vk/tex/astc_gpu/astc_gpu_world.h"

#include <vk_mem_alloc.h>

#include <cstdlib>
#include <cstring>

#include "gfx/vk/device/vk_device.h"
#include "gfx/vk/device/vk_hooks.h"
#include "gfx/vk/mem/pool/vk_pool.h"
#include "gfx/vk/mem/upload/vk_upload.h"
#include "gfx/vk/rec/vk_rec.h"
#include "gfx/vk/tex/astc/astc_spv.h"
#include "gfx/vk/tex/astc/astc_tables.h"
#include "tests/support/vk_image_read.h"

namespace {

// Where the regions sit in their buffers, so that the bases are used and edges are watched.
constexpr u32 kInBlock = 3, kOutTexel = 5, kEncInTexel = 7, kEncOutBlock = 2, kGuard = 64;

// A handle stays null if setup stopped before making it, which is how SetUp notices a failure.
struct Suite {
  VkDevice dev = VK_NULL_HANDLE;
  VkDescriptorSetLayout dsl = VK_NULL_HANDLE;
  VkPipelineLayout layout = VK_NULL_HANDLE;
  VkPipeline decoder = VK_NULL_HANDLE, bc7 = VK_NULL_HANDLE, bc1 = VK_NULL_HANDLE;
  PFN_vkCmdPushDescriptorSetKHR push = nullptr;
};
Suite g;

VkPipeline make_pipeline(AstcSpv spv) {
  VkShaderModuleCreateInfo mi{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
  mi.codeSize = spv.bytes;
  mi.pCode = spv.code;
  VkShaderModule mod;
  if (vkCreateShaderModule(g.dev, &mi, nullptr, &mod) != VK_SUCCESS) return VK_NULL_HANDLE;
  VkComputePipelineCreateInfo ci{VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO};
  ci.stage = VkPipelineShaderStageCreateInfo{VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO};
  ci.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
  ci.stage.module = mod;
  ci.stage.pName = "main";
  ci.layout = g.layout;
  VkPipeline p = VK_NULL_HANDLE;
  if (vkCreateComputePipelines(g.dev, VK_NULL_HANDLE, 1, &ci, nullptr, &p) != VK_SUCCESS) p = VK_NULL_HANDLE;
  // A pipeline does not need its shader module once created, so the module goes on success and
  // failure alike.
  vkDestroyShaderModule(g.dev, mod, nullptr);
  return p;
}

// A host-visible storage buffer.
struct HostBuf {
  VkBuffer buf = VK_NULL_HANDLE;
  VmaAllocation alloc = nullptr;
  // Stays null when the buffer could not be made; otherwise it is valid for the buffer's whole
  // life, with no map or unmap calls.
  u8 *map = nullptr;
  u64 size = 0;

  explicit HostBuf(u64 bytes) : size(bytes) {
    VkBufferCreateInfo bi{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
    bi.size = bytes;
    bi.usage = VK_BUFFER_USAGE_STORAGE_BUFFER_BIT | VK_BUFFER_USAGE_TRANSFER_SRC_BIT |
               VK_BUFFER_USAGE_TRANSFER_DST_BIT;
    VmaAllocationCreateInfo ai{};
    ai.usage = VMA_MEMORY_USAGE_AUTO;
    // Random access asks for memory that the CPU can also read back well, as the output buffers
    // need, not just write in sequence.
    ai.flags = VMA_ALLOCATION_CREATE_HOST_ACCESS_RANDOM_BIT | VMA_ALLOCATION_CREATE_MAPPED_BIT;
    VmaAllocationInfo info{};
    if (vmaCreateBuffer(vk_ctx()->vma, &bi, &ai, &buf, &alloc, &info) == VK_SUCCESS) map = (u8 *)info.pMappedData;
  }
  ~HostBuf() {
    if (buf) vmaDestroyBuffer(vk_ctx()->vma, buf, alloc);
  }
  // The memory may be non-coherent: flush must follow CPU writes and precede the dispatch, and
  // invalidate must precede CPU reads of what the shader wrote. On coherent memory both do
  // nothing.
  void flush() { vmaFlushAllocation(vk_ctx()->vma, alloc, 0, VK_WHOLE_SIZE); }
  void invalidate() { vmaInvalidateAllocation(vk_ctx()->vma, alloc, 0, VK_WHOLE_SIZE); }
  VkDescriptorBufferInfo whole() const { return {buf, 0, size}; }
};

// Runs one dispatch of pipe over the given buffers and waits for it.
void run(VkPipeline pipe, std::initializer_list<VkDescriptorBufferInfo> bufs, const AstcPush &push, u32 gx, u32 gy,
         u32 gz) {
  std::vector<VkWriteDescriptorSet> writes;
  u32 binding = 0;
  for (const VkDescriptorBufferInfo &b : bufs) {
    VkWriteDescriptorSet w{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
    // Bindings follow the order of the list: input 0, output 1, and for the decoder the table at
    // 2. The encoders pass two buffers and leave binding 2 unwritten.
    w.dstBinding = binding++;
    w.descriptorCount = 1;
    w.descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
    // Points into the caller's initializer list, whose elements outlive this call, so growth of
    // writes does not disturb it.
    w.pBufferInfo = &b;
    writes.push_back(w);
  }
  VkCommandBuffer cb = vk_upload_begin();
  rc_memory_barrier(cb, VK_PIPELINE_STAGE_2_HOST_BIT, VK_ACCESS_2_HOST_WRITE_BIT,
                    VK_PIPELINE_STAGE_2_COMPUTE_SHADER_BIT, VK_ACCESS_2_SHADER_STORAGE_READ_BIT);
  rc_vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_COMPUTE, pipe);
  rec_push(g.push, cb, VK_PIPELINE_BIND_POINT_COMPUTE, g.layout, 0, (u32)writes.size(), writes.data());
  rc_vkCmdPushConstants(cb, g.layout, VK_SHADER_STAGE_COMPUTE_BIT, 0, sizeof push, &push);
  rc_vkCmdDispatch(cb, gx, gy, gz);
  // Waiting for the queue alone does not make shader writes visible to the CPU; this barrier to
  // the host stage does.
  rc_memory_barrier(cb, VK_PIPELINE_STAGE_2_COMPUTE_SHADER_BIT, VK_ACCESS_2_SHADER_STORAGE_WRITE_BIT,
                    VK_PIPELINE_STAGE_2_HOST_BIT, VK_ACCESS_2_HOST_READ_BIT);
  vk_upload_end();
  // Must come before the return, since callers read the output and destroy their buffers right
  // afterwards.
  vk_upload_flush(1);
}

u32 ceil_div(u32 a, u32 b) { return (a + b - 1) / b; }

}  // namespace

// Each failure returns early and leaves the remaining handles null; SetUp then fails every test
// with a message instead of running on missing pipelines.
void AstcGpuWorld::SetUpTestSuite() {
  setenv("KZV_VK_VALIDATION", "1", 1);
  vk_hooks_reset();
  if (!vk_init()) return;
  g.dev = vk_ctx()->device;
  g.push = (PFN_vkCmdPushDescriptorSetKHR)vkGetDeviceProcAddr(g.dev, "vkCmdPushDescriptorSetKHR");
  VkDescriptorSetLayoutBinding b[3]{};
  for (u32 i = 0; i < 3; i++) {
    b[i].binding = i;
    b[i].descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
    b[i].descriptorCount = 1;
    b[i].stageFlags = VK_SHADER_STAGE_COMPUTE_BIT;
  }
  VkDescriptorSetLayoutCreateInfo di{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
  // Descriptors are recorded straight into the command buffer by g.push, so there is no descriptor
  // pool or set to allocate and free.
  di.flags = VK_DESCRIPTOR_SET_LAYOUT_CREATE_PUSH_DESCRIPTOR_BIT_KHR;
  di.bindingCount = 3;
  di.pBindings = b;
  if (vkCreateDescriptorSetLayout(g.dev, &di, nullptr, &g.dsl) != VK_SUCCESS) return;
  VkPushConstantRange range{VK_SHADER_STAGE_COMPUTE_BIT, 0, sizeof(AstcPush)};
  VkPipelineLayoutCreateInfo li{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
  li.setLayoutCount = 1;
  li.pSetLayouts = &g.dsl;
  li.pushConstantRangeCount = 1;
  li.pPushConstantRanges = &range;
  if (vkCreatePipelineLayout(g.dev, &li, nullptr, &g.layout) != VK_SUCCESS) return;
  g.decoder = make_pipeline(astc_decode_module());
  g.bc7 = make_pipeline(bc7_encode_module());
  g.bc1 = make_pipeline(bc1_encode_module());
}

void AstcGpuWorld::TearDownTestSuite() {
  if (!vk_ctx()) return;
  // Pending work is flushed before the pipelines and layouts it may use are destroyed; all of them
  // must go before vk_shutdown ends the device.
  vk_upload_flush(1);
  for (VkPipeline p : {g.decoder, g.bc7, g.bc1})
    if (p) vkDestroyPipeline(g.dev, p, nullptr);
  if (g.layout) vkDestroyPipelineLayout(g.dev, g.layout, nullptr);
  if (g.dsl) vkDestroyDescriptorSetLayout(g.dev, g.dsl, nullptr);
  // Without this a later suite in the same process would find stale handles, and SetUp's checks
  // would pass on them.
  g = Suite{};
  vk_mem_collect();
  vk_mem_shutdown();
  vk_shutdown();
  vk_hooks_reset();
  unsetenv("KZV_VK_VALIDATION");
}

void AstcGpuWorld::SetUp() {
  ASSERT_NE(vk_ctx(), nullptr) << "no Vulkan device";
  ASSERT_NE(g.push, nullptr);
  ASSERT_TRUE(g.decoder && g.bc7 && g.bc1) << "a pipeline could not be made";
  // The counter is a running total, so each test compares against its own starting value and is
  // not blamed for earlier errors.
  errors_before_ = vk_validation_errors_total();
}

void AstcGpuWorld::TearDown() { EXPECT_EQ(vk_validation_errors_total() - errors_before_, 0); }

std::vector<u32> AstcGpuWorld::decode(const std::vector<u8> &blocks, u32 w, u32 h, u32 slices, u32 bw, u32 bh,
                                      bool srgb) {
  // For 41 x 23 texels of 6 x 5 blocks, bx is 7 and bslice is 7 * 5 = 35; partial blocks at the
  // edges count as whole ones.
  const u32 bx = ceil_div(w, bw), bslice = bx * ceil_div(h, bh);
  EXPECT_EQ(blocks.size(), (size_t)bslice * slices * 16);
  HostBuf in((kInBlock + (u64)bslice * slices) * 16), out(((u64)kOutTexel + (u64)w * h * slices + kGuard) * 4),
      table(ASTC_TABLE_BYTES);
  // The filler in front of the region differs from the real blocks, so a shader that ignored
  // in_base would give wrong texels.
  memset(in.map, 0xEE, in.size);
  memcpy(in.map + kInBlock * 16, blocks.data(), blocks.size());
  memset(out.map, 0xA5, out.size);
  astc_fill_tables(table.map);
  in.flush();
  out.flush();
  table.flush();
  const AstcPush push{kInBlock, kOutTexel, w, h, bw, bh, bx, bslice, srgb ? 1u : 0u};
  // Whole blocks that fit in 64 texels, at least one: 4 for 4 x 4, 2 for 6 x 5, 1 for 12 x 12.
  // Each workgroup covers p blocks side by side, so 7 blocks across at 6 x 5 take 4 groups.
  const u32 p = bw * bh > 64 ? 1 : 64 / (bw * bh);
  run(g.decoder, {in.whole(), out.whole(), table.whole()}, push, ceil_div(bx, p), ceil_div(h, bh), slices);
  out.invalidate();
  const u32 *words = (const u32 *)out.map;
  const u64 n = (u64)w * h * slices, total = out.size / 4;
  std::vector<u32> texels(words + kOutTexel, words + kOutTexel + n);
  // Both the 5 words ahead of the region and the 64 guard words behind it must still hold the
  // marker.
  u64 outside = 0;
  for (u64 i = 0; i < total; i++)
    if ((i < kOutTexel || i >= kOutTexel + n) && words[i] != kUntouched) outside++;
  EXPECT_EQ(outside, 0u) << "texels written outside the region";
  return texels;
}

std::vector<u8> AstcGpuWorld::encode(Bc bc, const std::vector<u32> &texels, u32 w, u32 h, u32 slices) {
  const u32 across = ceil_div(w, 4), per_slice = across * ceil_div(h, 4), bytes = bc == Bc::BC7 ? 16 : 8;
  EXPECT_EQ(texels.size(), (size_t)w * h * slices);
  HostBuf in(((u64)kEncInTexel + texels.size()) * 4),
      out(((u64)kEncOutBlock + (u64)per_slice * slices + kGuard) * bytes);
  memset(in.map, 0xEE, in.size);
  memcpy(in.map + kEncInTexel * 4, texels.data(), texels.size() * 4);
  memset(out.map, 0xA5, out.size);
  in.flush();
  out.flush();
  // The encoders use the same struct with other meanings: the bw slot carries blocks per row, the
  // bh slot blocks per slice, and the last three are zero.
  const AstcPush push{kEncInTexel, kEncOutBlock, w, h, across, per_slice, 0, 0, 0};
  // A group covers 8 x 8 blocks: a 37 x 23 region has 10 x 6 blocks and takes 2 x 1 groups per
  // slice.
  run(bc == Bc::BC7 ? g.bc7 : g.bc1, {in.whole(), out.whole()}, push, ceil_div(across, 8), ceil_div(ceil_div(h, 4), 8),
      slices);
  out.invalidate();
  // out_base counts blocks, so the region starts at byte 32 for BC7 and byte 16 for BC1.
  const u64 first = (u64)kEncOutBlock * bytes, n = (u64)per_slice * slices * bytes;
  std::vector<u8> blocks(out.map + first, out.map + first + n);
  u64 outside = 0;
  for (u64 i = 0; i < out.size; i++)
    if ((i < first || i >= first + n) && out.map[i] != 0xA5) outside++;
  EXPECT_EQ(outside, 0u) << "bytes written outside the region's blocks";
  return blocks;
}

std::vector<u32> AstcGpuWorld::driver_decode(VkFormat format, const std::vector<u8> &blocks, u32 w, u32 h) {
  VkCtx *c = vk_ctx();
  VkFormatProperties fp{};
  vkGetPhysicalDeviceFormatProperties(c->phys, format, &fp);
  // An empty result means the format is unsupported here; callers must check the size before
  // reading texels.
  if (!(fp.optimalTilingFeatures & VK_FORMAT_FEATURE_BLIT_SRC_BIT)) return {};
  VkImage img[2] = {};
  VmaAllocation mem[2] = {};
  for (int i = 0; i < 2; i++) {
    VkImageCreateInfo ii{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
    ii.imageType = VK_IMAGE_TYPE_2D;
    ii.format = i == 0 ? format : VK_FORMAT_R8G8B8A8_UNORM;
    ii.extent = {w, h, 1};
    ii.mipLevels = 1;
    ii.arrayLayers = 1;
    ii.samples = VK_SAMPLE_COUNT_1_BIT;
    ii.tiling = VK_IMAGE_TILING_OPTIMAL;
    ii.usage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
    VmaAllocationCreateInfo ai{};
    ai.usage = VMA_MEMORY_USAGE_AUTO;
    if (vmaCreateImage(c->vma, &ii, &ai, &img[i], &mem[i], nullptr) != VK_SUCCESS) {
      ADD_FAILURE() << "image " << i;
      return {};
    }
  }
  HostBuf src(blocks.size());
  memcpy(src.map, blocks.data(), blocks.size());
  src.flush();
  VkCommandBuffer cb = vk_upload_begin();
  VkImageMemoryBarrier2 to_general[2];
  for (int i = 0; i < 2; i++) {
    to_general[i] = VkImageMemoryBarrier2{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER_2};
    to_general[i].srcStageMask = VK_PIPELINE_STAGE_2_NONE;
    to_general[i].dstStageMask = VK_PIPELINE_STAGE_2_ALL_TRANSFER_BIT;
    to_general[i].dstAccessMask = VK_ACCESS_2_TRANSFER_WRITE_BIT | VK_ACCESS_2_TRANSFER_READ_BIT;
    // The old contents may be discarded because the copy and the blit overwrite the two images
    // entirely. GENERAL then serves both as copy target and as blit source, with no second
    // transition.
    to_general[i].oldLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    to_general[i].newLayout = VK_IMAGE_LAYOUT_GENERAL;
    to_general[i].srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    to_general[i].dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    to_general[i].image = img[i];
    to_general[i].subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  }
  VkDependencyInfo dep{VK_STRUCTURE_TYPE_DEPENDENCY_INFO};
  dep.imageMemoryBarrierCount = 2;
  dep.pImageMemoryBarriers = to_general;
  rc_vkCmdPipelineBarrier2(cb, &dep);
  VkBufferImageCopy copy{};
  // Both are in texels and must be multiples of the block size: 37 x 23 becomes 40 x 24, or 10 x 6
  // blocks. The image extent keeps the true size, which is allowed where the copy reaches the
  // image edge.
  copy.bufferRowLength = (w + 3) & ~3u;
  copy.bufferImageHeight = (h + 3) & ~3u;
  copy.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  copy.imageExtent = {w, h, 1};
  rc_vkCmdCopyBufferToImage(cb, src.buf, img[0], VK_IMAGE_LAYOUT_GENERAL, 1, &copy);
  // The blit reads what the copy wrote, so the copy must finish first.
  rc_memory_barrier(cb, VK_PIPELINE_STAGE_2_ALL_TRANSFER_BIT, VK_ACCESS_2_TRANSFER_WRITE_BIT,
                    VK_PIPELINE_STAGE_2_ALL_TRANSFER_BIT, VK_ACCESS_2_TRANSFER_READ_BIT);
  VkImageBlit blit{};
  blit.srcSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  blit.srcOffsets[1] = {(i32)w, (i32)h, 1};
  blit.dstSubresource = blit.srcSubresource;
  blit.dstOffsets[1] = blit.srcOffsets[1];
  // Source and target rectangles are equal, so nearest filtering maps texel to texel and the blit
  // only converts the format.
  rc_vkCmdBlitImage(cb, img[0], VK_IMAGE_LAYOUT_GENERAL, img[1], VK_IMAGE_LAYOUT_GENERAL, 1, &blit, VK_FILTER_NEAREST);
  vk_upload_end();
  std::vector<u8> bytes = vk_test_read_image(img[1], 0, 0, {w, h, 1}, (u64)w * h * 4);
  std::vector<u32> texels((size_t)w * h);
  memcpy(texels.data(), bytes.data(), bytes.size());
  for (int i = 0; i < 2; i++) vk_defer_image(img[i], mem[i]);
  return texels;
}
