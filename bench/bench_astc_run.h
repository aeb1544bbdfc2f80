// What the GPU ASTC benchmarks share: random valid blocks, and one texture of them decoded (and
// re-encoded) on the GPU by a recording in the upload batch, sent and waited for.
#pragma once

#include <vulkan/vulkan.h>

#include <vector>

#include "gfx/vk/tex/reg/tex_reg_int.h"
#include "gfx/vk/tex/vk_astc.h"
#include "platform/plat_types.h"

typedef struct VmaAllocation_T *VmaAllocation;

// n blocks of bw x bh: 4096 valid ones (no void extents; with opaque, only blocks whose every
// texel has alpha 255) repeated.
std::vector<u8> bench_astc_blocks(int bw, int bh, u32 n, bool opaque);

// The blocks in a staging buffer and a side x side image of format to decode them into.
struct BenchAstcRun {
  VkBuffer src = VK_NULL_HANDLE;
  VmaAllocation sa = nullptr;
  u64 bytes = 0;
  Tex *e = nullptr;
  VkAstcRegion r{};
};
// False (nothing left to close) when the image cannot be made.
bool bench_astc_open(BenchAstcRun *run, const std::vector<u8> &blocks, i32 format, u32 side);
// One recording of the whole texture (bc: vk_astc_record's bc7 argument), sent and waited for;
// vk_astc_record's answer.
int bench_astc_record(BenchAstcRun *run, int bw, int bh, int bc);
void bench_astc_close(BenchAstcRun *run);
