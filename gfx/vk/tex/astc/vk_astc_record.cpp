// The recording of a GPU decode: raw ASTC blocks copied chunk by chunk into scratch, decoded to
// RGBA8 by the compute decoder, optionally encoded again as BC7 or BC1, and copied into the image
// (and into a read-back buffer when asked), all in the caller's command buffer.
#include <vk_mem_alloc.h>

#include <algorithm>
#include <cstdlib>

#include "core/base/host.h"
#include "gfx/vk/device/vk_device.h"
#include "gfx/vk/mem/upload/vk_upload.h"
#include "gfx/vk/rec/vk_rec.h"
#include "gfx/vk/tex/astc/astc_tables.h"
#include "gfx/vk/tex/astc/vk_astc_int.h"

namespace {

// Records the steps that turn ASTC blocks into image contents. vk_astc_record fetches the
// decoder's objects, splits and plans the regions, picks a scratch buffer and runs decode_chunk
// for each chunk; since the chunks share that scratch, barriers keep them apart. The scratch holds
// three areas in a row: the packed blocks, the decoded texels and, when re-encoding, the BC
// blocks. Between threads it shares the table flag in astc_g, under astc_lock, the atomic
// counters, and g_last for the tests, under its own lock.
constexpr VkPipelineStageFlags2 kCopy = VK_PIPELINE_STAGE_2_COPY_BIT;
constexpr VkPipelineStageFlags2 kCompute = VK_PIPELINE_STAGE_2_COMPUTE_SHADER_BIT;
constexpr VkAccessFlags2 kStorageRead = VK_ACCESS_2_SHADER_STORAGE_READ_BIT;
constexpr VkAccessFlags2 kStorageWrite = VK_ACCESS_2_SHADER_STORAGE_WRITE_BIT;

PlatMutex g_last_lock;
AstcLast g_last GUARDED_BY(g_last_lock);

u32 div_up(u64 a, u64 b) { return (u32)((a + b - 1) / b); }

// What a recording uses of the device's decoder, read under the lock.
struct Objects {
  VkPipeline pipe, enc;
  VkPipelineLayout layout;
  PFN_vkCmdPushDescriptorSetKHR push;
  VkBuffer tab;
  int table_due;  // this recording uploads the table
};

// 0 when the GPU path cannot serve this device, block size and encoder.
int objects_of(VkCtx *ctx, int enc_kind, Objects *o) {
  plat_mutex_lock_shared(&astc_lock);
  const int ok = astc_g.dev == ctx->device && astc_g.pipe;
  if (ok) *o = Objects{astc_g.pipe, enc_kind == 1 ? astc_g.enc : enc_kind == 2 ? astc_g.enc1 : VK_NULL_HANDLE,
                       astc_g.layout, astc_g.push, astc_g.tab, !astc_g.tab_uploaded};
  plat_mutex_unlock_shared(&astc_lock);
  if (!ok || !o->table_due) return ok;
  plat_mutex_lock(&astc_lock);
  // Looked at again under the exclusive lock: two threads may both have seen the table due, and
  // just the one that sets the flag uploads it.
  o->table_due = astc_g.dev == ctx->device && !astc_g.tab_uploaded;
  if (o->table_due) astc_g.tab_uploaded = 1;
  plat_mutex_unlock(&astc_lock);
  return 1;
}

void upload_table(VkCtx *ctx, VkCommandBuffer cb, VkBuffer tab) {
  VkBuffer sb = VK_NULL_HANDLE;
  VmaAllocation sa = nullptr;
  auto *m = (u8 *)vk_staging(ASTC_TABLE_SIZE, &sb, &sa);
  astc_fill_tables(m);
  // Needed where the staging memory is not host-coherent; without it the GPU could copy stale
  // bytes.
  vmaFlushAllocation(ctx->vma, sa, 0, VK_WHOLE_SIZE);
  const VkBufferCopy c{0, 0, ASTC_TABLE_SIZE};
  rc_vkCmdCopyBuffer(cb, sb, tab, 1, &c);
  vk_defer_buffer(sb, sa);
}

void push_buffers(VkCommandBuffer cb, const Objects &o, const VkDescriptorBufferInfo *bi, u32 n) {
  // n is at most 3, the number of bindings in the set layout; the index in bi is the binding.
  VkWriteDescriptorSet w[3]{};
  for (u32 i = 0; i < n; i++) {
    w[i].sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
    w[i].dstBinding = i;
    w[i].descriptorCount = 1;
    w[i].descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
    w[i].pBufferInfo = &bi[i];
  }
  rec_push(o.push, cb, VK_PIPELINE_BIND_POINT_COMPUTE, o.layout, 0, n, w);
}

// Everything one recording works with.
struct Rec {
  VkCommandBuffer cb;
  VkBuffer src, scratch, readback;
  VkImage image;
  VkImageAspectFlags aspect;
  u32 bw, bh, srgb, bc_block;
  const Objects *o;
  const AstcPlan *plan;
  const VkAstcRegion *r;
  VkBufferCopy *copies;         // one per region of a chunk
  VkBufferImageCopy *to_image;  // likewise
  u64 rb_at;                    // running read-back offset
  u32 dispatches;
};

void decode_chunk(Rec &x, const AstcChunk &c, AstcTimeCall *tc) {
  const AstcPlan &p = *x.plan;
  // The blocks of every region, packed one after the other.
  u64 in_at = 0;
  for (u32 i = 0; i < c.count; i++) {
    const VkAstcRegion &r = x.r[c.first + i];
    const u64 bytes = astc_in_bytes(r, x.bw, x.bh);
    x.copies[i] = VkBufferCopy{r.src, in_at, bytes};
    in_at += bytes;
  }
  rc_vkCmdCopyBuffer(x.cb, x.src, x.scratch, c.count, x.copies);
  // Covers a table upload recorded before the first chunk as well as the block copy, since both
  // are copy writes that the decode shader reads.
  rc_memory_barrier(x.cb, kCopy, VK_ACCESS_2_TRANSFER_WRITE_BIT, kCompute, kStorageRead);

  const int slot = astc_time_chunk_begin(x.cb, tc, c.out / 4);
  rc_vkCmdBindPipeline(x.cb, VK_PIPELINE_BIND_POINT_COMPUTE, x.o->pipe);
  const VkDescriptorBufferInfo dec[3] = {{x.scratch, 0, p.in_area}, {x.scratch, p.in_area, p.out_area},
                                         {x.o->tab, 0, ASTC_TABLE_SIZE}};
  push_buffers(x.cb, *x.o, dec, 3);
  // Blocks that one workgroup takes along x: 4x4 gives 64 / 16 = 4, 5x5 gives 2, 6x6 gives 1.
  // Above 64 texels the division would give 0, hence the 1. A region 256 texels wide in 4x4 blocks
  // has 64 blocks and 16 groups across.
  const u32 per_group = x.bw * x.bh > 64 ? 1 : 64 / (x.bw * x.bh);
  in_at = 0;
  u64 out_at = 0;
  for (u32 i = 0; i < c.count; i++) {
    const VkAstcRegion &r = x.r[c.first + i];
    const u32 bx = div_up(r.w, x.bw), by = div_up(r.h, x.bh);
    // The starts count blocks and texels, not bytes, and are relative to the bound ranges; the
    // image copy below adds in_area itself because it addresses the whole scratch.
    const AstcPush push{(u32)(in_at / 16), (u32)(out_at / 4), r.w, r.h, x.bw, x.bh, bx, bx * by, x.srgb};
    rc_vkCmdPushConstants(x.cb, x.o->layout, VK_SHADER_STAGE_COMPUTE_BIT, 0, sizeof push, &push);
    rc_vkCmdDispatch(x.cb, div_up(bx, per_group), by, r.slices);
    x.dispatches++;
    VkBufferImageCopy &ic = x.to_image[i];
    ic = VkBufferImageCopy{};
    ic.bufferOffset = p.in_area + out_at;
    ic.bufferRowLength = r.w;
    ic.bufferImageHeight = r.h;
    ic.imageSubresource = {x.aspect, r.level, r.layer, 1};
    ic.imageOffset = r.offset;
    ic.imageExtent = {r.w, r.h, r.slices};
    // Has to advance exactly as in the packing loop above, or the shader would read another
    // region's blocks. Regions write separate ranges, so the dispatches need no barrier between
    // them.
    in_at += astc_in_bytes(r, x.bw, x.bh);
    out_at += astc_out_bytes(r);
  }
  astc_time_chunk_end(x.cb, tc, slot);

  if (x.o->enc) {
    rc_memory_barrier(x.cb, kCompute, kStorageWrite, kCompute, kStorageRead);
    rc_vkCmdBindPipeline(x.cb, VK_PIPELINE_BIND_POINT_COMPUTE, x.o->enc);
    const u64 bc_base = p.in_area + p.out_area;
    const VkDescriptorBufferInfo enc[2] = {{x.scratch, p.in_area, p.out_area},
                                           {x.scratch, bc_base, p.bc_area ? p.bc_area : 16}};
    push_buffers(x.cb, *x.o, enc, 2);
    out_at = 0;
    u64 bc_at = 0;
    for (u32 i = 0; i < c.count; i++) {
      const VkAstcRegion &r = x.r[c.first + i];
      const u32 bx = div_up(r.w, 4), by = div_up(r.h, 4);
      // The encoder gets the same push block with other contents: the texel start, the output
      // block start, the size in texels, then blocks per row and per slice.
      const AstcPush push{(u32)(out_at / 4), (u32)(bc_at / x.bc_block), r.w, r.h, bx, bx * by, 0, 0, 0};
      rc_vkCmdPushConstants(x.cb, x.o->layout, VK_SHADER_STAGE_COMPUTE_BIT, 0, sizeof push, &push);
      // A group covers 8x8 blocks, or 32x32 texels: a 256x128 region has 64x32 blocks and takes
      // 8x4 groups.
      rc_vkCmdDispatch(x.cb, div_up(bx, 8), div_up(by, 8), r.slices);
      VkBufferImageCopy &ic = x.to_image[i];
      ic.bufferOffset = bc_base + bc_at;
      ic.bufferRowLength = bx * 4;
      ic.bufferImageHeight = by * 4;
      if (r.lw && r.lh) {
        // A block-compressed copy must cover whole blocks or end at the edge of the level. 10
        // texels from offset 0 round up to 12, and an lw of 10 brings that back to 10.
        ic.imageExtent.width = std::min<u32>(bx * 4, r.lw - (u32)r.offset.x);
        ic.imageExtent.height = std::min<u32>(by * 4, r.lh - (u32)r.offset.y);
      }
      out_at += astc_out_bytes(r);
      bc_at += astc_bc_bytes(r, x.bc_block);
    }
  }
  // One barrier serves both paths: it makes the encoder's blocks or the decoder's texels visible
  // to the image copy, and the texels to the read-back too.
  rc_memory_barrier(x.cb, kCompute, kStorageWrite, kCopy, VK_ACCESS_2_TRANSFER_READ_BIT);
  rc_vkCmdCopyBufferToImage(x.cb, x.scratch, x.image, VK_IMAGE_LAYOUT_GENERAL, c.count, x.to_image);
  if (x.readback) {
    // The read-back gets the decoded RGBA8 even when the image gets BC blocks, with the chunks
    // packed end to end.
    const VkBufferCopy rb{p.in_area, x.rb_at, c.out};
    rc_vkCmdCopyBuffer(x.cb, x.scratch, x.readback, 1, &rb);
    x.rb_at += c.out;
  }
}

void count(u32 regions, u64 texels) {
  const u64 before = astc_cnt.n_dispatch.fetch_add(regions, std::memory_order_relaxed);
  const u64 now = before + regions;
  const u64 all = astc_cnt.n_texels.fetch_add(texels, std::memory_order_relaxed) + texels;
  // Logs the first time and whenever the total passes a multiple of 1024: from 1020 to 1030 the
  // quotient goes from 0 to 1.
  if (before == 0 || before / 1024 != now / 1024) {
    rt_log("vk: ASTC: %llu regions, %.1f M texels decoded on the GPU so far; scratch allocations %lld, %.1f ms",
           (unsigned long long)now, (double)all / 1e6, (long long)astc_cnt.alloc_n.load(std::memory_order_relaxed),
           (double)astc_cnt.alloc_ns.load(std::memory_order_relaxed) / 1e6);
    vk_astc_time_summary();
  }
}

}  // namespace

int vk_astc_record(VkCommandBuffer cb, VkBuffer src, u64 src_size, const VkAstcRegion *regions, u32 n, u32 bw,
                   u32 bh, int srgb, VkImage image, VkImageAspectFlags aspect, int bc7, VkBuffer readback) {
  (void)src_size;
  VkCtx *ctx = vk_ctx();
  if (!ctx || bw < 4 || bw > 12 || bh < 4 || bh > 12 || !vk_astc_gpu()) return 0;
  const int enc_kind = (bc7 == 1 || bc7 == 2) && vk_astc_bc7() ? bc7 : 0;
  Objects o{};
  if (!objects_of(ctx, enc_kind, &o) || (enc_kind && !o.enc)) return 0;
  // Bytes of an encoded 4x4 block, 16 for BC7 and 8 for BC1; 0 makes the plan reserve no encoded
  // area.
  const u32 bc_block = enc_kind == 1 ? 16 : enc_kind == 2 ? 8 : 0;

  VkAstcRegion *bands = nullptr;
  const u32 np = astc_split_regions(regions, n, bw, bh, &bands);
  // np entries suffice for all three arrays: a chunk holds at least one region, and one chunk may
  // hold them all.
  auto *chunks = (AstcChunk *)malloc(sizeof(AstcChunk) * (np ? np : 1));
  auto *copies = (VkBufferCopy *)malloc(sizeof(VkBufferCopy) * (np ? np : 1));
  auto *to_image = (VkBufferImageCopy *)malloc(sizeof(VkBufferImageCopy) * (np ? np : 1));
  if (!chunks || !copies || !to_image) rt_fatal("vk: out of memory (ASTC regions)");
  AstcPlan plan{};
  astc_plan(bands, np, bw, bh, bc_block, ctx->props.limits.minStorageBufferOffsetAlignment, chunks, &plan);
  int ok = 1;
  // Without texels nothing is recorded and the call still returns 1.
  if (plan.texels) {
    vk_upload_work(plan.texels);
    const u64 need = plan.in_area + plan.out_area + plan.bc_area;
    VkBuffer scratch = VK_NULL_HANDLE;
    VmaAllocation own = nullptr;
    const int fixed = !readback && need <= ASTC_FIXED_BYTES && (scratch = astc_fixed_scratch(ctx)) != VK_NULL_HANDLE;
    if (fixed) {
      // Earlier work may still be using the fixed scratch, so this call's writes wait for it.
      rc_memory_barrier(cb, VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT,
                        VK_ACCESS_2_MEMORY_READ_BIT | VK_ACCESS_2_MEMORY_WRITE_BIT, kCopy | kCompute,
                        VK_ACCESS_2_TRANSFER_WRITE_BIT | kStorageWrite);
    } else {
      scratch = astc_call_scratch(ctx, need, &own);
    }
    if (!scratch) {
      ok = 0;
      // Nothing is recorded: a table upload this call was to make falls to the next one.
      if (o.table_due) {
        plat_mutex_lock(&astc_lock);
        if (astc_g.dev == ctx->device) astc_g.tab_uploaded = 0;
        plat_mutex_unlock(&astc_lock);
      }
    } else {
      if (o.table_due) upload_table(ctx, cb, o.tab);
      Rec x{cb, src, scratch, readback, image, aspect, bw, bh, srgb ? 1u : 0u, bc_block, &o, &plan, bands,
            copies, to_image, 0, 0};
      AstcTimeCall tc{};
      astc_time_begin(cb, ctx, bw, bh, &regions[0], n, plan.chunks, plan.texels, &tc);
      for (u32 i = 0; i < plan.chunks; i++) {
        // The next chunk writes over the same scratch from its start, so the copies and dispatches
        // of the last one must be done reading.
        if (i)
          rc_memory_barrier(cb, kCopy | kCompute, VK_ACCESS_2_TRANSFER_READ_BIT | kStorageRead, kCopy | kCompute,
                            VK_ACCESS_2_TRANSFER_WRITE_BIT | kStorageWrite);
        decode_chunk(x, chunks[i], &tc);
      }
      if (readback) rc_memory_barrier(cb, kCopy, VK_ACCESS_2_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_2_HOST_BIT,
                                      VK_ACCESS_2_HOST_READ_BIT);
      astc_time_end(cb, &tc);
      if (own) astc_call_scratch_done(ctx, scratch, own);
      count(np, plan.texels);
      plat_mutex_lock(&g_last_lock);
      g_last = AstcLast{np, plan.chunks, enc_kind, fixed, need, x.dispatches};
      plat_mutex_unlock(&g_last_lock);
    }
  }
  free(to_image);
  free(copies);
  free(chunks);
  free(bands);
  return ok;
}

AstcLast astc_test_last(void) {
  plat_mutex_lock(&g_last_lock);
  const AstcLast l = g_last;
  plat_mutex_unlock(&g_last_lock);
  return l;
}
