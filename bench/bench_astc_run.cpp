/*
 * Draws random ASTC blocks that the CPU decoder accepts, puts them in a staging buffer beside a
 * new texture, and decodes them into it on the GPU. bench_astc_open fills the BenchAstcRun,
 * bench_astc_record can then run on it many times, and bench_astc_close takes it apart. Recording
 * returns after the batch was sent and waited for, so a clock around it covers the GPU's work.
 */
#include "bench/bench_astc_run.h"

#include <vk_mem_alloc.h>

#include <cstring>

#include "gfx/qgx/tex/tex_astc.h"
#include "gfx/vk/device/vk_device.h"
#include "gfx/vk/mem/upload/vk_upload.h"
#include "gfx/vk/rec/vk_rec.h"
#include "tests/vk/tex/image/image_tex.h"

// The xorshift seed is fixed for each value of opaque, so repeated runs decode the same blocks.
std::vector<u8> bench_astc_blocks(int bw, int bh, u32 n, bool opaque) {
  u64 s = opaque ? 0x9E3779B97F4A7C15ull : 0x2545F4914F6CDD1Dull;
  auto next = [&s] {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return s;
  };
  std::vector<u8> base;
  u8 texels[12 * 12 * 4];
  while (base.size() < 4096 * 16) {
    u64 w[2] = {next(), next()};
    if ((w[0] & 0x1FF) == 0x1FC) continue;
    u8 b[16];
    memcpy(b, w, 16);
    if (!astc_decode_block(b, bw, bh, false, texels)) continue;
    bool keep = true;
    for (int i = 0; opaque && i < bw * bh && keep; i++) keep = texels[i * 4 + 3] == 255;
    if (keep) base.insert(base.end(), b, b + 16);
  }
  std::vector<u8> out((size_t)n * 16);
  // Block 4096 is base block 0 again: 2048x2048 in 4x4 blocks needs 262144, so the set goes round
  // 64 times.
  for (u32 i = 0; i < n; i++) memcpy(&out[(size_t)i * 16], &base[(size_t)(i % 4096) * 16], 16);
  return out;
}

bool bench_astc_open(BenchAstcRun *run, const std::vector<u8> &blocks, i32 format, u32 side) NO_THREAD_SAFETY_ANALYSIS {
  VkCtx *c = vk_ctx();
  run->bytes = blocks.size();
  void *map = vk_staging(blocks.size(), &run->src, &run->sa);
  memcpy(map, blocks.data(), blocks.size());
  // Needed where the staging memory is not host-coherent; otherwise the GPU could read stale
  // bytes.
  vmaFlushAllocation(c->vma, run->sa, 0, VK_WHOLE_SIZE);
  tex_t t = image_tex(QGX_TEXTURE_TARGET_2D, format, side, side, 1, 1);
  TexKey k{};
  make_key(&t, &k);
  tex_lock_enter();
  run->e = create_tex(&t, &k, 0);
  tex_lock_leave();
  if (!run->e) {
    vmaDestroyBuffer(c->vma, run->src, run->sa);
    return false;
  }
  run->r = VkAstcRegion{};
  run->r.w = run->r.h = side;
  run->r.slices = 1;
  return true;
}

int bench_astc_record(BenchAstcRun *run, int bw, int bh, int bc) {
  VkCommandBuffer cb = vk_upload_begin();
  rc_memory_barrier(cb, VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT, VK_ACCESS_2_MEMORY_READ_BIT | VK_ACCESS_2_MEMORY_WRITE_BIT,
                    VK_PIPELINE_STAGE_2_COPY_BIT, VK_ACCESS_2_TRANSFER_WRITE_BIT);
  const int ok = vk_astc_record(cb, run->src, run->bytes, &run->r, 1, (u32)bw, (u32)bh, 0, run->e->pub.image,
                                VK_IMAGE_ASPECT_COLOR_BIT, bc, VK_NULL_HANDLE);
  vk_upload_end();
  vk_upload_flush(1);
  return ok;
}

void bench_astc_close(BenchAstcRun *run) NO_THREAD_SAFETY_ANALYSIS {
  // Destroyed at once, which relies on bench_astc_record having waited for its reads.
  vmaDestroyBuffer(vk_ctx()->vma, run->src, run->sa);
  tex_lock_enter();
  destroy_tex(run->e);
  tex_lock_leave();
  vk_upload_flush(1);
  vk_mem_collect();
}
