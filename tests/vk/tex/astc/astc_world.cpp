/*
 * Makes ASTC test blocks, decodes them on the CPU for reference, and runs GPU decodes for the ASTC
 * fixtures. The block makers draw from a generator passed in by the caller, so a given state
 * yields the same blocks again. On the device side, start() must come first; source bytes then go
 * into host-visible buffers kept in owned_, record() sends a decode through the upload batch and
 * waits, and read() returns what a buffer holds. TearDown destroys the buffers before the base
 * class takes the device down.
 */
#include "tests/vk/tex/astc/astc_world.h"

#include <vk_mem_alloc.h>

#include <algorithm>
#include <cstring>

#include "gfx/qgx/tex/qgx_tex.h"
#include "gfx/qgx/tex/tex_astc.h"
#include "gfx/vk/device/vk_hooks.h"
#include "gfx/vk/mem/upload/vk_upload.h"
#include "gfx/vk/tex/install/vk_tex_install.h"
#include "tests/support/logged.h"

// The state must not be zero: shifts and xors of zero give zero for ever.
u64 AstcRng::next(void) {
  s ^= s << 13;
  s ^= s >> 7;
  s ^= s << 17;
  return s;
}

std::vector<u8> astc_valid_blocks(AstcRng *rng, u32 n, int bw, int bh) {
  std::vector<u8> out;
  u8 texels[12 * 12 * 4];
  while (out.size() < (size_t)n * 16) {
    u64 w[2] = {rng->next(), rng->next()};
    // Low nine bits of 0x1FC mark a void-extent block. The decoder may accept those, but callers
    // want them kept apart, so they are drawn again.
    if ((w[0] & 0x1FF) == 0x1FC) continue;
    u8 b[16];
    memcpy(b, w, 16);
    if (!astc_decode_block(b, bw, bh, false, texels)) continue;
    out.insert(out.end(), b, b + 16);
  }
  return out;
}

std::vector<u8> astc_void_blocks(AstcRng *rng, u32 n, bool opaque) {
  std::vector<u8> out((size_t)n * 16);
  for (u32 i = 0; i < n; i++) {
    // The low word has the void-extent mark, bit 9 clear for LDR, and all extent bits set, which
    // means no extent. The high word is four 16-bit channels with alpha on top, so the mask below
    // makes alpha one.
    u64 w[2] = {0xFFFFFFFFFFFFFDFCull, rng->next()};
    if (opaque) w[1] |= 0xFFFF000000000000ull;
    memcpy(&out[(size_t)i * 16], w, 16);
  }
  return out;
}

void astc_void_form(AstcRng *rng, int form, u8 out[16]) {
  u64 lo = 0xDFC;
  u64 ext[4];
  for (int i = 0; i < 4; i += 2) {
    ext[i] = rng->next() & 0xFFF;
    // The upper bound is at least one above the lower, and at most 4095 + 4095 + 1 = 8191, the
    // largest 13-bit value.
    ext[i + 1] = std::min<u64>(ext[i] + (rng->next() & 0xFFF) + 1, 8191);
  }
  if (form == 1) ext[0] = ext[1] = ext[2] = ext[3] = 8191;
  if (form == 2) std::swap(ext[0], ext[1]);
  // Four 13-bit fields start at bits 12, 25, 38 and 51 and end exactly at bit 63.
  for (int i = 0; i < 4; i++) lo |= ext[i] << (12 + 13 * i);
  if (form == 3) lo |= 1ull << 9;
  if (form == 4) lo &= ~(u64)(1 | 2 | 1 << 11);
  const u64 hi = rng->next();
  memcpy(out, &lo, 8);
  memcpy(out + 8, &hi, 8);
}

std::vector<u8> astc_mixed_blocks(AstcRng *rng, u32 n, int bw, int bh) {
  std::vector<u8> out = astc_valid_blocks(rng, n, bw, bh);
  for (u32 i = 0; i < n; i++) {
    // Out of ten draws, 0 and 1 give a void extent, 2 and 3 raw random bits, and the other six
    // keep the valid block. The form follows the block's index, so it cycles evenly over
    // positions.
    const u64 k = rng->next() % 10;
    if (k < 2) {
      astc_void_form(rng, (int)(i % 5), &out[(size_t)i * 16]);
    } else if (k < 4) {
      const u64 w[2] = {rng->next(), rng->next()};
      memcpy(&out[(size_t)i * 16], w, 16);
    }
  }
  return out;
}

std::vector<u8> astc_cpu(const std::vector<u8> &blocks, u32 w, u32 h, int bw, int bh, bool srgb, u64 at) {
  std::vector<u8> out((size_t)w * h * 4);
  astc_decode_ldr(blocks.data() + at, (int)w, (int)h, bw, bh, srgb, out.data());
  return out;
}

VkAstcRegion astc_region(u64 src, u32 w, u32 h, u32 level, u32 layer) {
  VkAstcRegion r{};
  r.src = src;
  r.w = w;
  r.h = h;
  r.slices = 1;
  r.level = level;
  r.layer = layer;
  return r;
}

void AstcWorld::SetUp() {
  ImageWorld::SetUp();
  // Timing totals outlive a test, so they are cleared before and after each one.
  astc_time_test_reset();
}

void AstcWorld::TearDown() {
  // The GPU must be done with the buffers before they are destroyed. c is null in a test that did
  // not bring the device up.
  settle();
  if (c)
    for (const Owned &o : owned_) vmaDestroyBuffer(c->vma, o.b, o.a);
  owned_.clear();
  ImageWorld::TearDown();
  // Also covers a test that ended early on a failed assertion with the break still set.
  astc_test_break_build(0);
  astc_time_test_reset();
}

void AstcWorld::start(std::initializer_list<ImageSetting> list) {
  settings(list);
  up();
  vk_tex_install();
}

VkBuffer AstcWorld::buffer_of(const std::vector<u8> &bytes) {
  Owned o{};
  // Vulkan does not allow a buffer of size 0, so empty input gets 16 bytes.
  o.map = vk_staging(bytes.size() ? bytes.size() : 16, &o.b, &o.a);
  if (!bytes.empty()) memcpy(o.map, bytes.data(), bytes.size());
  vmaFlushAllocation(c->vma, o.a, 0, VK_WHOLE_SIZE);
  owned_.push_back(o);
  return o.b;
}

VkBuffer AstcWorld::readback(u64 bytes) {
  // The fill makes bytes that the GPU did not write stand out from zeros.
  std::vector<u8> fill(bytes, 0xCD);
  return buffer_of(fill);
}

std::vector<u8> AstcWorld::read(VkBuffer b, u64 bytes) {
  settle();
  for (const Owned &o : owned_) {
    if (o.b != b) continue;
    // Needed after the wait and before reading, as the memory may not be host-coherent.
    vmaInvalidateAllocation(c->vma, o.a, 0, VK_WHOLE_SIZE);
    const u8 *p = (const u8 *)o.map;
    return std::vector<u8>(p, p + bytes);
  }
  ADD_FAILURE() << "not a buffer of this test";
  return {};
}

int AstcWorld::record(VkBuffer src, const std::vector<VkAstcRegion> &r, u32 bw, u32 bh, bool srgb, VkImage image,
                      int bc7, VkBuffer rb) {
  VkCommandBuffer cb = vk_upload_begin();
  // The result is kept while the batch is closed and waited for, so a refused decode leaves no
  // open batch either.
  const int ok = vk_astc_record(cb, src, 0, r.data(), (u32)r.size(), bw, bh, srgb, image, VK_IMAGE_ASPECT_COLOR_BIT,
                                bc7, rb);
  vk_upload_end();
  settle();
  return ok;
}

Tex *AstcWorld::image(int format, u32 w, u32 h, u32 levels, u32 layers) {
  tex_t t = texture(layers > 1 ? QGX_TEXTURE_TARGET_2D_ARRAY : QGX_TEXTURE_TARGET_2D, format, w, h, layers, levels);
  return make(t);
}

std::string AstcWorld::logged(const std::function<void()> &fn) { return test_logged(fn); }
