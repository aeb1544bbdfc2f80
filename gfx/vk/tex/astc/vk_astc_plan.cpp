// The plan of a recording: large regions cut into bands, and regions taken in order into chunks
// whose decoded texels fit 32 MiB of scratch, so that any texture decodes in a bounded scratch.
#include <algorithm>
#include <cstdlib>

#include "core/base/host.h"
#include "gfx/vk/tex/astc/vk_astc_int.h"

namespace {

// Turns a list of regions into chunks that vk_astc_record can decode one after another in the same
// scratch buffer. astc_split_regions first cuts oversized regions into one-slice bands; astc_plan
// then packs the result, in order, into chunks and sizes the three scratch areas by the largest
// need of a chunk. Byte counts use 64 bits, as a product of 32-bit sizes could overflow.
u64 div_up(u64 a, u64 b) { return (a + b - 1) / b; }
u64 align_up(u64 v, u64 a) { return div_up(v, a) * a; }

// Rows of one band: as many as fit 32 MiB of RGBA8, cut down to whole steps, at least one step.
u64 band_rows(const VkAstcRegion &r, u32 bh) {
  // A band must begin on an ASTC block row and on a 4-row encoder block: bh 5 gives 20, 6 gives
  // 12, 8 gives 8.
  const u64 step = bh % 4 == 0 ? bh : bh % 2 == 0 ? 2ull * bh : 4ull * bh;  // lcm(bh, 4)
  // With r.w 4096 and bh 6, 2048 rows fit, and 170 steps of 12 leave 2040.
  const u64 rows = ASTC_CHUNK_BYTES / (4ull * r.w) / step * step;
  return rows ? rows : step;
}

bool too_big(const VkAstcRegion &r) { return astc_out_bytes(r) > ASTC_CHUNK_BYTES; }

}  // namespace

u64 astc_in_bytes(const VkAstcRegion &r, u32 bw, u32 bh) {
  return (u64)r.slices * div_up(r.w, bw) * div_up(r.h, bh) * 16;
}

u64 astc_out_bytes(const VkAstcRegion &r) { return (u64)r.w * r.h * r.slices * 4; }

u64 astc_bc_bytes(const VkAstcRegion &r, u32 bc_block) {
  return (u64)r.slices * div_up(r.h, 4) * div_up(r.w, 4) * bc_block;
}

u32 astc_split_regions(const VkAstcRegion *in, u32 n, u32 bw, u32 bh, VkAstcRegion **out) {
  u64 bands = 0;
  for (u32 i = 0; i < n; i++)
    bands += too_big(in[i]) ? (u64)in[i].slices * div_up(in[i].h, band_rows(in[i], bh)) : 1;
  // Freed by the caller; one element at least, so that an empty list does not look like a failed
  // malloc.
  auto *p = (VkAstcRegion *)malloc(sizeof(VkAstcRegion) * (size_t)(bands ? bands : 1));
  if (!p || bands > UINT32_MAX) rt_fatal("vk: out of memory (ASTC regions)");
  u32 k = 0;
  for (u32 i = 0; i < n; i++) {
    const VkAstcRegion &r = in[i];
    if (!too_big(r)) {
      p[k++] = r;
      continue;
    }
    const u64 rows = band_rows(r, bh), row_bytes = div_up(r.w, bw) * 16, block_rows = div_up(r.h, bh);
    for (u32 z = 0; z < r.slices; z++) {
      for (u64 y = 0; y < r.h; y += rows) {
        VkAstcRegion &q = p[k++];
        q = r;
        q.src = r.src + row_bytes * (z * block_rows + y / bh);
        q.h = (u32)std::min<u64>(rows, r.h - y);
        q.slices = 1;
        q.offset.y = r.offset.y + (i32)y;
        q.offset.z = r.offset.z + (i32)z;
      }
    }
  }
  *out = p;
  return k;
}

void astc_plan(const VkAstcRegion *r, u32 n, u32 bw, u32 bh, u32 bc_block, u64 align, AstcChunk *chunks,
               AstcPlan *plan) {
  *plan = AstcPlan{};
  const u64 a = std::max<u64>(16, align);
  u64 most_in = 0, most_out = 0, most_bc = 0;
  AstcChunk *cur = nullptr;
  for (u32 i = 0; i < n; i++) {
    const u64 in = astc_in_bytes(r[i], bw, bh), out = astc_out_bytes(r[i]), bc = astc_bc_bytes(r[i], bc_block);
    // Outputs of 20, 10 and 8 MiB give two chunks, of 30 and 8. A region over the limit still gets
    // a chunk to itself. In the worst case no two regions share one, so chunks needs room for n
    // entries.
    if (cur && cur->out + out > ASTC_CHUNK_BYTES) cur = nullptr;
    if (!cur) {
      cur = &chunks[plan->chunks++];
      *cur = AstcChunk{i, 0, 0, 0, 0};
    }
    cur->count++;
    cur->in += in;
    cur->out += out;
    cur->bc += bc;
    most_in = std::max(most_in, cur->in);
    most_out = std::max(most_out, cur->out);
    most_bc = std::max(most_bc, cur->bc);
    plan->texels += out / 4;
  }
  // Aligned because the next area starts where this one ends and is bound as a storage buffer at
  // that offset; nothing follows the encoded area.
  plan->in_area = align_up(most_in, a);
  plan->out_area = align_up(most_out, a);
  plan->bc_area = bc_block ? most_bc : 0;
}
