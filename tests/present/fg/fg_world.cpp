/*
 * Runs the generator on a command buffer and brings its images back to the CPU as bytes or floats.
 * Both read functions go through read_out, which copies an image in GENERAL layout into a mapped
 * buffer and frees that buffer before returning. The half-float conversions are written out here
 * so that the tests can decode the images and round their own values alike. The pictures must have
 * been recorded and submitted before they are read.
 */
#include "tests/present/fg/fg_world.h"

#include <vk_mem_alloc.h>

#include <cmath>
#include <cstdio>
#include <cstring>

#include "gfx/present/fg/vk_fg.h"
#include "gfx/vk/device/vk_device.h"

namespace {

// Plain handles without a destructor: whoever calls readback() destroys the buffer. The mapping
// lasts as long as the allocation and needs no unmap.
struct Readback {
  VkBuffer buf = VK_NULL_HANDLE;
  VmaAllocation alloc = nullptr;
  void *map = nullptr;
};

Readback readback(u64 bytes) {
  VkBufferCreateInfo bi{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
  bi.size = bytes;
  bi.usage = VK_BUFFER_USAGE_TRANSFER_DST_BIT;
  VmaAllocationCreateInfo ai{};
  ai.usage = VMA_MEMORY_USAGE_AUTO;
  ai.flags = VMA_ALLOCATION_CREATE_HOST_ACCESS_RANDOM_BIT | VMA_ALLOCATION_CREATE_MAPPED_BIT;
  VmaAllocationInfo info{};
  Readback r;
  if (vmaCreateBuffer(vk_ctx()->vma, &bi, &ai, &r.buf, &r.alloc, &info) == VK_SUCCESS) r.map = info.pMappedData;
  return r;
}

void global_barrier(VkCommandBuffer cb) {
  VkMemoryBarrier2 m{VK_STRUCTURE_TYPE_MEMORY_BARRIER_2};
  m.srcStageMask = m.dstStageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
  m.srcAccessMask = m.dstAccessMask = VK_ACCESS_2_MEMORY_READ_BIT | VK_ACCESS_2_MEMORY_WRITE_BIT;
  VkDependencyInfo d{VK_STRUCTURE_TYPE_DEPENDENCY_INFO};
  d.memoryBarrierCount = 1;
  d.pMemoryBarriers = &m;
  vkCmdPipelineBarrier2(cb, &d);
}

std::vector<u8> read_out(FgWorld *w, VkImage img, int iw, int ih, u32 texel) {
  const u64 bytes = (u64)iw * ih * texel;
  Readback b = readback(bytes);
  w->submit([&](VkCommandBuffer cb) {
    // Makes earlier passes finish their writes before the copy reads the image. It changes no
    // layout, so the image must already be in GENERAL.
    global_barrier(cb);
    VkBufferImageCopy r{};
    r.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    r.imageExtent = {(u32)iw, (u32)ih, 1};
    vkCmdCopyImageToBuffer(cb, img, VK_IMAGE_LAYOUT_GENERAL, b.buf, 1, &r);
    global_barrier(cb);
  });
  // The mapped memory may not be coherent, so stale cache lines are dropped before the CPU reads
  // it.
  vmaInvalidateAllocation(vk_ctx()->vma, b.alloc, 0, VK_WHOLE_SIZE);
  std::vector<u8> out((const u8 *)b.map, (const u8 *)b.map + bytes);
  vmaDestroyBuffer(vk_ctx()->vma, b.buf, b.alloc);
  return out;
}

}  // namespace

FgPic fg_title_pic(const char *name) {
  FgPic p;
  const std::string path = std::string(KZV_FG_PICS_DIR) + "/" + name;
  FILE *f = fopen(path.c_str(), "rb");
  if (!f) return p;
  u8 head[8];
  if (fread(head, 1, 8, f) == 8) {
    // Sizes are stored low byte first: bytes 128 and 2 give 128 + 512 = 640. Header bytes 2, 3, 6
    // and 7 are ignored.
    p.w = head[0] | head[1] << 8;
    p.h = head[4] | head[5] << 8;
    p.px.resize((size_t)p.w * p.h * 4);
    if (fread(p.px.data(), 1, p.px.size(), f) != p.px.size()) p = FgPic{};
  }
  fclose(f);
  return p;
}

double fg_psnr(const FgPic &a, const FgPic &b) {
  double se = 0;
  size_t n = 0;
  for (size_t i = 0; i < a.px.size() && i < b.px.size(); ++i) {
    if (i % 4 == 3) continue;
    const double d = (double)a.px[i] - b.px[i];
    se += d * d;
    ++n;
  }
  // Returns before the division, which would otherwise be by a zero error. For scale, every
  // channel off by 1 gives about 48.1 dB.
  if (se == 0) return INFINITY;
  return 10 * std::log10(255.0 * 255.0 / (se / (double)n));
}

float fg_half(u16 h) {
  const int e = (h >> 10) & 31, m = h & 1023;
  const float s = (h & 0x8000) ? -1.0f : 1.0f;
  if (e == 0) return s * std::ldexp((float)m, -24);
  if (e == 31) return s * INFINITY;
  // Restores the implicit leading bit; 25 is the exponent bias 15 plus 10 mantissa bits. 0x4900
  // has e = 18 and m = 256, so 1280 / 128 = 10.
  return s * std::ldexp((float)(m | 1024), e - 25);
}

u16 fg_to_half(float f) {
  // Round to nearest even through the float's bits; the values here are small and finite.
  u32 x;
  memcpy(&x, &f, 4);
  const u32 sign = (x >> 16) & 0x8000;
  int e = (int)((x >> 23) & 255) - 127 + 15;
  u32 m = x & 0x7FFFFF;
  // Too small for a normal half: the leading bit is made explicit and shifted into place. Below e
  // = -10 the value is under half the smallest step and becomes a signed zero.
  if (e <= 0) {
    if (e < -10) return (u16)sign;
    m |= 0x800000;
    const int shift = 14 - e;
    u32 r = m >> shift;
    const u32 rem = m & ((1u << shift) - 1), halfway = 1u << (shift - 1);
    if (rem > halfway || (rem == halfway && (r & 1))) ++r;
    return (u16)(sign | r);
  }
  u32 r = ((u32)e << 10) | (m >> 13);
  const u32 rem = m & 0x1FFF;
  // A carry out of the mantissa runs into the exponent, which is the right next value. 0.1f leaves
  // a remainder of 0xCCD, below 0x1000, and stays 0x2E66.
  if (rem > 0x1000 || (rem == 0x1000 && (r & 1))) ++r;
  return (u16)(sign | r);
}

int FgWorld::record(const FsrImage &src, int made, VkImage *pics, int *ow, int *oh, const int *crop) {
  int n = 0;
  submit([&](VkCommandBuffer cb) { n = vk_fg_record(cb, src.img, src.w, src.h, crop, made, pics, ow, oh); });
  return n;
}

FgPic FgWorld::read_rgba(VkImage img, int w, int h) {
  FgPic p;
  p.w = w;
  p.h = h;
  p.px = read_out(this, img, w, h, 4);
  return p;
}

std::vector<float> FgWorld::read_halves(VkImage img, int w, int h, int channels) {
  const std::vector<u8> raw = read_out(this, img, w, h, (u32)channels * 2);
  std::vector<float> out(raw.size() / 2);
  for (size_t i = 0; i < out.size(); ++i) out[i] = fg_half((u16)(raw[2 * i] | raw[2 * i + 1] << 8));
  return out;
}
