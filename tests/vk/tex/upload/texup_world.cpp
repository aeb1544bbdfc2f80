/*
 * Puts textures in page-aligned host memory, has them uploaded and reads the result back for
 * comparison. A texture gets its layout, a byte pattern and one of two pools, whose flags decide
 * whether it is mirrored. The upload check runs under the registry lock and is then settled, after
 * which the image's bytes and the deswizzled storage can be compared, both as tightly packed rows.
 * The pools are marked during set-up and the storage blocks are kept until tear-down, so textures
 * are valid only within one test.
 */
#include "tests/vk/tex/upload/texup_world.h"

#include <vk_mem_alloc.h>

#include <cstring>

#include "gfx/qgx/tex/qgx_tex.h"
#include "gfx/qgx/tex/tex_deswizzle.h"
#include "gfx/vk/mem/upload/vk_upload.h"
#include "gfx/vk/rec/vk_rec.h"
#include "gfx/vk/tex/upload/upload_int.h"
#include "platform/plat_vm.h"
#include "tests/support/vk_image_read.h"

void TexUpWorld::SetUp() {
  ImageWorld::SetUp();
  tex_upload_test_reset();
  cpu_pool.magic = gpu_pool.magic = QGX_POOL_MAGIC;
  cpu_pool.flags = QGX_MEMORY_POOL_FLAGS_CPU_UNCACHED;
  gpu_pool.flags = QGX_MEMORY_POOL_FLAGS_GPU_NO_ACCESS;
}

void TexUpWorld::TearDown() {
  ImageWorld::TearDown();
  // Freed after the base class has torn down, so the textures' storage addresses stay valid while
  // that runs.
  for (void *b : blocks) plat_aligned_free(b);
  tex_upload_test_reset();
}

u8 *TexUpWorld::storage(u64 bytes) {
  // Rounds up to whole 4 KiB pages: 5000 bytes become 8192. A request for 0 bytes still gets one
  // page.
  const u64 n = (bytes + 4095) & ~4095ull;
  void *p = plat_aligned_alloc(n ? n : 4096, 4096);
  memset(p, 0, n ? n : 4096);
  blocks.push_back(p);
  return (u8 *)p;
}

tex_t TexUpWorld::stored(i32 target, i32 format, u32 w, u32 h, u32 depth, u32 levels, i32 flags, bool gpu) {
  tex_t t = texture(target, format, w, h, depth, levels);
  t.d.flags = flags;
  qgx_tex_layout(&t.d, &t.L);
  u8 *s = storage(t.L.size);
  // i * 13 alone repeats every 256 bytes, so the second term shifts the pattern every 512 bytes
  // (byte 0 is 3, byte 512 is 10). Swapped blocks would otherwise compare equal.
  for (u64 i = 0; i < t.L.size; i++) s[i] = (u8)(i * 13 + (i >> 9) * 7 + 3);
  t.mem = (u64)(uintptr_t)s;
  t.pool = (u64)(uintptr_t)(gpu ? &gpu_pool : &cpu_pool);
  return t;
}

void TexUpWorld::fresh(Tex *e) {
  tex_lock_enter();
  make_fresh(e);
  tex_lock_leave();
  settle();
}

std::vector<u8> TexUpWorld::read_level(const Tex *e, u32 level, u32 layer, u64 bytes) {
  return vk_test_read_image(e->pub.image, level, layer,
                            {std::max(e->pub.width >> level, 1u), std::max(e->pub.height >> level, 1u),
                             std::max(e->pub.depth >> level, 1u)},
                            bytes);
}

std::vector<u8> TexUpWorld::deswizzled(const tex_t &t, u32 level, u32 layer) {
  u32 bw, bh;
  const u32 bpb = (u32)qgx_fmt_bpb(t.d.format, &bw, &bh);
  const u32 w = std::max(t.d.width >> level, 1u), h = std::max(t.d.height >> level, 1u);
  // Only a 3D texture has slices in a level, and they halve with it. An array's layers are picked
  // by the layer argument instead.
  const u32 sl = t.d.target == QGX_TEXTURE_TARGET_3D ? std::max(t.d.depth >> level, 1u) : 1;
  // Partly covered blocks count whole: a width of 10 in blocks 4 wide takes 3 blocks.
  const u64 row = (u64)((w + bw - 1) / bw) * bpb;
  std::vector<u8> out(row * ((h + bh - 1) / bh) * sl);
  EXPECT_EQ(qgx_deswizzle(&t.d, level, layer, (const void *)(uintptr_t)t.mem, out.data(), row), 0);
  return out;
}
