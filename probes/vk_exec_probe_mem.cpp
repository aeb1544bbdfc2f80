// --probe-vkexec, memory kinds: a never-written texture in a physical pool reads zero, sparse mip
// tails start at zero across reuse of freed memory, buffer fills in both pool kinds, a filtered
// downsample, depth-stencil views, and VRAM mirrors written back by the fence.
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "gfx/vk/device/vk_device.h"
#include "gfx/vk/device/vk_hooks.h"
#include "gfx/vk/exec/exec_draw_int.h"
#include "gfx/vk/mem/mirror/vk_mirror.h"
#include "gfx/vk/tex/reg/vk_tex_reg.h"
#include "gfx/vk/tex/sparse/vk_sparse.h"
#include "probes/vk_exec_probe_int.h"

namespace vkexec_probe {

namespace {

// The same payload serves both directions: the op code decides which way the texels go, so src
// holds the buffer address even when the buffer is the destination.
p_copy_b2t t2b(u64 buf, tex_t *t, u32 w, u32 h) {
  p_copy_b2t p{};
  p.src = buf;
  p.tex = t;
  p.r = region(w, h);
  return p;
}

// The physical pool: a GPU-window address backed by guest memory 10 MiB into the heap.
pool_t *phys_pool(int slot, const char *what) {
  // The ops address this pool through PHYS_WINDOW. Its backing starts past the CPU pool at 8 to 9
  // MiB that the zero and qgxx parts use beside it.
  return pool_make(slot, POOL_PHYS, PHYS_WINDOW, 1 * MiB, g_heap + 10 * MiB, 1 * MiB, what);
}

}  // namespace

// Copies a texture nobody wrote out of the physical pool into a CPU-visible one and expects zeros
// there.
int part_zero(void) {
  pool_t *phys = phys_pool(0, "pool_init of a physical pool");
  if (!phys) return 1;
  const u64 base = g_heap + 8 * MiB;
  // 64 x 64 x 4 = 16 KiB, the size of the copy. Nonzero bytes up front mean that a copy which
  // never happened fails the check instead of passing it.
  memset(at(base), 0xAB, 16 * KiB);
  pool_t *cpu = pool_make(1, POOL_CPU, base, 1 * MiB, base, 0, "pool_init of a CPU-visible pool for the zero part");
  if (!cpu) {
    be->pool_fini(phys);
    return 1;
  }
  tex_t *t = tex_make(0, phys, 0, QGX_FORMAT_RGBA8, 64, 64, 1, 1, 0, 8);
  Stream s;
  s.op(OP_COPY_T2B, t2b(base, t, 64, 64));
  int bad = 0;
  if (!submit_wait(s)) {
    bad = fail("fence_wait of the zero submission timed out");
  } else {
    const u8 *p = at(base);
    for (int i = 0; i < 16384 && !bad; i++)
      if (p[i]) bad = fail("unwritten texel byte %d of a physical-pool texture is %02x", i, p[i]);
  }
  be->texture_release(t);
  be->pool_fini(cpu);
  be->pool_fini(phys);
  return bad;
}

// Each round reads a fresh tail, expects zero, fills it with 0xA5 and frees it. If the next round
// gets that memory back without a clear, the leftover 0xA5 shows up in its first read.
int part_sparse(void) {
  // N is 32768 bytes: two layers of 64x64 texels at 4 bytes. The pitches passed below follow from
  // it, 256 bytes a row and 16384 a layer.
  constexpr u32 LAYERS = 2, N = 64 * 64 * 4 * LAYERS;
  std::vector<u8> buf(N);
  view_t v{};
  v.flags = QGX_VIEW_LEVELS;
  // Level 3 of a 512x512 texture is 512 >> 3 = 64 texels wide, which is why the region is 64x64.
  v.base_level = 3;
  v.nlevels = 1;
  const QGXcopyRegion r = region(64, 64, LAYERS);
  for (u32 round = 0; round < 12; round++) {
    // The record slot is the same in each round, but the address range moves on by 16 MiB and the
    // serial by one, so a round can't be taken for the texture before it.
    const u64 mem = 0x8010000000ull + (u64)round * 16 * MiB;
    pool_t *pool = pool_make(0, POOL_VIRT, mem, 16 * MiB, 0, 16 * MiB, "pool_init of a virtual pool");
    if (!pool) return 1;
    tex_t *t = tex_make(0, pool, 0, QGX_FORMAT_RGBA8, 512, 512, LAYERS, 10, QGX_TEXTURE_FLAGS_SPARSE, 10000 + round);
    const VkTexImage *img = vk_texture_get(t);
    if (!img) {
      be->texture_release(t);
      be->pool_fini(pool);
      return fail("sparse tail probe did not create an image");
    }
    // Without sparse images there is no tail to test, so the part releases its objects and returns
    // 0.
    if (!vk_sparse_is(img->image)) {
      be->texture_release(t);
      be->pool_fini(pool);
      printf("probe-vkexec: sparse tail check skipped (sparse images unavailable)\n");
      return 0;
    }
    // A nonzero filler, so a read that leaves the buffer untouched can't pass as zeros.
    memset(buf.data(), 0xCD, N);
    be->read_texels(t, &v, &r, buf.data(), 256, 16384);
    int bad = 0;
    for (u32 i = 0; i < N && !bad; i++)
      if (buf[i]) bad = fail("unwritten sparse tail round %u byte %d is %#x, expected zero", round, (int)i, buf[i]);
    // Writing the tail dirties the memory for the next round and proves that the zeros above came
    // from storage that also keeps data.
    if (!bad) {
      memset(buf.data(), 0xA5, N);
      be->write_texels(t, &v, &r, buf.data(), 256, 16384);
      be->finish();
      // Cleared again so that the 0xA5 bytes found below must come from the texture, not from the
      // upload.
      memset(buf.data(), 0, N);
      be->read_texels(t, &v, &r, buf.data(), 256, 16384);
      for (u32 i = 0; i < N && !bad; i++)
        if (buf[i] != 0xA5) bad = fail("written sparse tail round %u byte %d was lost", round, (int)i);
    }
    be->texture_release(t);
    be->pool_fini(pool);
    if (bad) return 1;
    // Freed memory goes back once its submissions are done: the next round may get it.
    for (int k = 0; k < 3; k++) (void)be->submit(nullptr, 0);
    be->finish();
  }
  printf("probe-vkexec: sparse tails start at zero across dirty memory reuse\n");
  return 0;
}

namespace {

// Recomputes each channel from the source bytes. A difference of 1 is accepted because the GPU's
// filter may round differently from the integer average here.
int downsample_ok(const u8 *src, const u8 *dst) {
  for (u32 y = 0; y < 32; y++)
    for (u32 x = 0; x < 32; x++)
      for (u32 c = 0; c < 4; c++) {
        // s0 is the block's upper left texel and s1 the one below it, 256 bytes on; index 4 is the
        // neighbour to the right. For x = y = 1 and c = 0, s0 is at (2 x 64 + 2) x 4 = 520 and s1
        // at 776.
        const u8 *s0 = src + ((2 * y) * 64 + 2 * x) * 4 + c, *s1 = s0 + 64 * 4;
        // Adding 2 before dividing by 4 rounds to nearest: 10, 11, 11, 11 sum to 43, and 45 / 4
        // gives 11.
        const int avg = (s0[0] + s0[4] + s1[0] + s1[4] + 2) / 4;
        const int d = abs((int)dst[(y * 32 + x) * 4 + c] - avg);
        if (d > 1) return fail("downsampled texel off the 2x2 average by %d", d);
      }
  return 0;
}

// Checks which aspect a view record selects, then makes a real stencil view so that Vulkan judges
// the combination too. Its texture starts at 0x80000, right behind the two downsample slots of the
// same pool.
int views_ok(pool_t *pool) {
  tex_t *ds = tex_make(2, pool, 0x80000, FMT_D24S8, 64, 64, 1, 1, 0, 11);
  const VkTexImage *img = vk_texture_get(ds);
  const VkImageAspectFlags both = VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT;
  int bad = 0;
  if (!img || (img->aspect & both) != both) {
    bad = fail("D24S8 image with both aspects");
  } else {
    view_t st{}, dp{};
    st.flags = dp.flags = QGX_VIEW_DSMODE;
    st.flags |= 1u << 6;  // the stencil mode
    // Stencil comes out only when the view asks for it and the last argument is 1; drop either one
    // and the answer must be depth.
    if (vk_exec_view_aspect(img, &st, 1) != VK_IMAGE_ASPECT_STENCIL_BIT ||
        vk_exec_view_aspect(img, &st, 0) != VK_IMAGE_ASPECT_DEPTH_BIT ||
        vk_exec_view_aspect(img, &dp, 1) != VK_IMAGE_ASPECT_DEPTH_BIT) {
      bad = fail("view aspects of a D24S8 texture");
    } else {
      VkImageViewCreateInfo vi{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
      vi.image = img->image;
      vi.viewType = VK_IMAGE_VIEW_TYPE_2D;
      vi.format = img->format;
      vi.subresourceRange = {VK_IMAGE_ASPECT_STENCIL_BIT, 0, 1, 0, 1};
      VkImageView view = VK_NULL_HANDLE;
      if (vkCreateImageView(vk_ctx()->device, &vi, nullptr, &view) != VK_SUCCESS) {
        bad = fail("stencil-aspect view of the D24S8 image");
      } else {
        // Announced before the destroy, because afterwards the driver may give a new view the same
        // handle value.
        vk_hooks.destroy_note((u64)(uintptr_t)view);
        vkDestroyImageView(vk_ctx()->device, view, nullptr);
      }
    }
  }
  be->texture_release(ds);
  return bad;
}

}  // namespace

// Runs fills, copies and a downsample in one submission, so a wrong order between ops shows in the
// results. In the CPU pool the source bytes take 0x2000 to 0x6000, the output 0x8000 to 0x9000 and
// the textures start at 0x40000.
int part_qgxx(void) {
  constexpr u64 Q_COPY = 512, Q_SRC = 0x2000, Q_OUT = 0x8000;
  const u64 base = g_heap + 8 * MiB;
  u8 *p = at(base);
  memset(p, 0, 0x10000);
  // Marks the bytes around the fill: byte 64 must still be 0x11 after a 64-byte ClearBuffer.
  memset(p, 0x11, 1024);
  // The k >> 8 term sets the rows apart. 37 x 256 is a multiple of 256, so without it each
  // 256-byte row would be the same; with it row 0 starts with 0 and row 1 with 11.
  for (u32 k = 0; k < 16384; k++) p[Q_SRC + k] = (u8)(((k >> 8) * 11 + k * 37) % 256);
  pool_t *cpu = pool_make(0, POOL_CPU, base, 1 * MiB, base, 0, "pool_init of the qgxx pools");
  if (!cpu) return 1;
  pool_t *phys = phys_pool(1, "pool_init of the qgxx pools");
  if (!phys) {
    be->pool_fini(cpu);
    return 1;
  }
  tex_t *big = tex_make(0, cpu, 0x40000, QGX_FORMAT_RGBA8, 64, 64, 1, 1, 0, 9);
  tex_t *small = tex_make(1, cpu, 0x60000, QGX_FORMAT_RGBA8, 32, 32, 1, 1, 0, 10);
  int bad = 0;
  if (big->L.size > 0x20000 || small->L.size > 0x20000) {
    bad = fail("downsample textures exceed their pool slots");
  } else {
    Stream s;
    s.op(OP_CLEAR_BUF, p_clear_buf{base, 64, 0xDEADBEEFu, 0});
    // Overlaps the first word of the fill before it. Executed in order, word 0 ends as 0x1234 and
    // words 1 to 15 as 0xDEADBEEF; swapped, word 0 would be 0xDEADBEEF.
    s.op(OP_CLEAR_BUF, p_clear_buf{base, 4, 0x1234u, 0});
    s.op(OP_CLEAR_BUF, p_clear_buf{PHYS_WINDOW + 0x100, 64, 0xA5A5A5A5u, 0});
    // The fill's result is copied into the CPU-visible pool because the check reads it there.
    s.op(OP_COPY_B2B, p_copy_b2b{PHYS_WINDOW + 0x100, base + Q_COPY, 64});
    s.op(OP_COPY_B2T, t2b(base + Q_SRC, big, 64, 64));
    p_copy_t2t tt{};
    tt.src = big;
    tt.dst = small;
    tt.sr = region(64, 64);
    tt.dr = region(32, 32);
    tt.flags = 1;
    s.op(OP_COPY_T2T, tt);
    s.op(OP_COPY_T2B, t2b(base + Q_OUT, small, 32, 32));
    if (!submit_wait(s)) {
      bad = fail("fence_wait of the qgxx submission timed out");
    } else {
      u32 w[16];
      memcpy(w, p, 64);
      if (w[0] != 0x1234u) bad = fail("ReportValue word after the fill is %#x", w[0]);
      for (int i = 1; i < 16 && !bad; i++)
        if (w[i] != 0xDEADBEEFu) bad = fail("ClearBuffer word %d is %#x", i, w[i]);
      if (!bad && p[64] != 0x11) bad = fail("ClearBuffer wrote past its 64 bytes (%02x)", p[64]);
      for (int i = 0; i < 64 && !bad; i++)
        if (p[Q_COPY + i] != 0xA5) bad = fail("physical-pool fill byte %d is %02x", i, p[Q_COPY + i]);
      if (!bad) bad = downsample_ok(p + Q_SRC, p + Q_OUT);
      if (!bad) bad = views_ok(cpu);
    }
  }
  // Textures go before the pools that hold their storage.
  be->texture_release(big);
  be->texture_release(small);
  be->pool_fini(phys);
  be->pool_fini(cpu);
  return bad;
}

namespace {

// Three submissions on one pool, each checked right after its fence. They build on the bytes
// part_mirror laid down and on each other, so their order matters.
int mirror_rounds(u64 base) {
  u8 *p = at(base);
  {
    Stream s;
    s.op(OP_COPY_B2B, p_copy_b2b{base, base + 4 * KiB, 4096});
    s.op(OP_CLEAR_BUF, p_clear_buf{base + 8 * KiB, 2048, 0x5A5A5A5Au, 0});
    if (!submit_wait(s)) return fail("fence_wait of the first mirror submission timed out");
    for (int i = 0; i < 4096; i++)
      if (p[4096 + i] != p[i]) return fail("mirror B2B byte %d is %02x, expected %02x", i, p[4096 + i], p[i]);
    for (int i = 0; i < 2048; i++)
      if (p[8192 + i] != 0x5A) return fail("mirror fill byte %d is %02x", i, p[8192 + i]);
    // The fill covers only half of its 4 KiB, and the other half must keep the 0xEE written before
    // the pool existed.
    for (u32 i = 8192 + 2048; i < 8192 + 4096; i++)
      if (p[i] != 0xEE) return fail("byte %#x past the mirror fill is %02x", i, p[i]);
  }
  {
    // Changes the source from the CPU after it has already been used by a submission. The first
    // byte goes from 1 to 5, so a copy made from stale mirror contents is caught.
    for (int i = 0; i < 4096; i++) p[i] = (u8)(i * 13 + 5);
    Stream s;
    s.op(OP_COPY_B2B, p_copy_b2b{base, base + 0x3000, 4096});
    if (!submit_wait(s)) return fail("fence_wait of the second mirror submission timed out");
    for (int i = 0; i < 4096; i++)
      if (p[0x3000 + i] != p[i])
        return fail("B2B byte %d after a CPU write is %02x, expected %02x (write not mirrored)", i, p[0x3000 + i],
                    p[i]);
  }
  // These CPU bytes and the next GPU fill share the 4 KiB from 0x4000 to 0x5000. A write-back of
  // the whole block from old contents would bring back 0xEE here.
  memset(p + 0x4000, 0x11, 2048);
  Stream s;
  s.op(OP_CLEAR_BUF, p_clear_buf{base + 0x4800, 2048, 0x77777777u, 0});
  if (!submit_wait(s)) return fail("fence_wait of the third mirror submission timed out");
  for (u32 i = 0x4000; i < 0x4800; i++)
    if (p[i] != 0x11) return fail("CPU byte %#x beside a fill is %02x", i, p[i]);
  for (u32 i = 0x4800; i < 0x5000; i++)
    if (p[i] != 0x77) return fail("fill byte %#x is %02x", i, p[i]);
  return 0;
}

}  // namespace

int part_mirror(int *ran) {
  *ran = 0;
  // No mirrors means nothing to test: the part returns 0 with *ran left at 0, and the summary says
  // skipped.
  if (!vk_mirror_on) return 0;
  const u64 base = g_heap + 12 * MiB;
  u8 *p = at(base);
  for (int i = 0; i < 4096; i++) p[i] = (u8)(i * 3 + 1);
  memset(p + 4096, 0xEE, 20 * KiB);
  pool_t *pool = pool_make(0, POOL_CPU, base, 1 * MiB, base, 0, "pool_init of a CPU-visible pool for the mirror part");
  if (!pool) return 1;
  int bad = 0;
  // Without this check the rounds could pass on plain guest memory and prove nothing about
  // mirrors.
  if (!vk_mem_mirror_probe(base)) bad = fail("the pool got no VRAM mirror");
  else bad = mirror_rounds(base);
  be->pool_fini(pool);
  *ran = !bad;
  return bad;
}

}  // namespace vkexec_probe
