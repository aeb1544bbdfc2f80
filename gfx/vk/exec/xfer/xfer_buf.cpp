// Buffer copies and fills over guest memory, chunk by chunk as far as memory is backed, and the
// copies between a buffer and a texture.
#include <algorithm>

#include "gfx/vk/device/vk_hooks.h"
#include "gfx/vk/exec/xfer/xfer_int.h"
#include "gfx/vk/mem/mirror/vk_mirror.h"
#include "gfx/vk/mem/mode/vk_mode.h"
#include "gfx/vk/rec/vk_rec.h"

namespace {

// Turns guest-address copies and fills into Vulkan transfer commands. Buffer copies and fills
// resolve the address they have reached, record the largest chunk that fits there and go on behind
// it, so a range may cross several buffers; a texture copy needs its whole range in one span. The
// first command of an op follows a barrier that also ends the open pass. Written ranges are then
// reported to the memory code and through note_gpu_write.
constexpr int CRUMB_OP = 3;

// Half-open ranges: offsets 0 and 64 overlap for n = 100 but only touch for n = 64. Vulkan forbids
// overlapping source and destination regions in one copy command.
bool overlap(const VkMemSpan &a, const VkMemSpan &b, u64 n) {
  return a.buffer == b.buffer && a.offset < b.offset + n && b.offset < a.offset + n;
}

}  // namespace

void copy_b2b(VkExec *ex, const p_copy_b2b *p) {
  u64 done = 0;
  bool first = true;
  while (done < p->size) {
    u64 s = 0, d = 0;
    VkMemSpan a{}, b{};
    // One byte is enough to ask for, since avail tells how far the span goes on. The checked
    // additions stop an address that would wrap past 64 bits.
    if (__builtin_add_overflow(p->src, done, &s) || __builtin_add_overflow(p->dst, done, &d) || !x_resolve(s, 1, &a) ||
        !x_resolve(d, 1, &b)) {
      xfer_warn(W_BUFFER, "buffer copy %#llx -> %#llx (%llu bytes) leaves backed memory: rest skipped",
                (unsigned long long)p->src, (unsigned long long)p->dst, (unsigned long long)p->size);
      break;
    }
    const u64 chunk = std::min({p->size - done, a.avail, b.avail});
    if (!chunk) break;
    // Picking may change buffer and offset, so it comes before the overlap test, which must
    // compare the places the command will use.
    x_pick(&a);
    x_pick(&b);
    if (overlap(a, b, chunk)) {
      xfer_warn(W_OVERLAP, "buffer copy %#llx -> %#llx overlaps within one buffer: skipped",
                (unsigned long long)p->src, (unsigned long long)p->dst);
      break;
    }
    // Waiting until a chunk is certain leaves the pass open when nothing can be copied.
    if (first) x_barrier(ex), first = false;
    const VkBufferCopy c{a.offset, b.offset, chunk};
    rc_vkCmdCopyBuffer(ex->cb, a.buffer, b.buffer, 1, &c);
    ex->recorded++;
    vk_mem_gpu_wrote(&b, chunk);
    vk_mem_count(a.cls, VK_MUSE_COPY_SRC, chunk);
    vk_mem_count(b.cls, VK_MUSE_GPU_WRITE, chunk);
    done += chunk;
  }
  // The chunks are contiguous in guest memory, so one note covers them, also when the loop stopped
  // early.
  if (done) note_gpu_write(ex, p->dst, done);
}

void clear_buf(VkExec *ex, const p_clear_buf *p) {
  // vkCmdFillBuffer takes offsets and sizes in multiples of 4; the OR tests both at once.
  if ((p->addr | p->size) & 3) {
    xfer_warn(W_BUFFER, "buffer fill at %#llx of %llu bytes is not 4-byte aligned: skipped",
              (unsigned long long)p->addr, (unsigned long long)p->size);
    return;
  }
  u64 done = 0;
  bool first = true;
  while (done < p->size) {
    u64 a = 0;
    VkMemSpan sp{};
    if (__builtin_add_overflow(p->addr, done, &a) || !x_resolve(a, 1, &sp) || (sp.offset & 3)) {
      xfer_warn(W_BUFFER, "buffer fill at %#llx (%llu bytes) leaves backed memory: rest skipped",
                (unsigned long long)p->addr, (unsigned long long)p->size);
      break;
    }
    // Rounded down to whole words: 10 bytes available fill 8, and the next turn resolves again at
    // +8.
    const u64 chunk = std::min(p->size - done, sp.avail & ~u64(3));
    if (!chunk) break;
    x_pick(&sp);
    if (first) x_barrier(ex), first = false;
    rc_vkCmdFillBuffer(ex->cb, sp.buffer, sp.offset, chunk, p->value);
    ex->recorded++;
    vk_mem_gpu_wrote(&sp, chunk);
    vk_mem_count(sp.cls, VK_MUSE_GPU_WRITE, chunk);
    done += chunk;
  }
  if (done) note_gpu_write(ex, p->addr, done);
}

void copy_buffer_image(VkExec *ex, const p_copy_b2t *p, int to_image) {
  Sub s;
  if (!sub_resolve(p->tex, &p->view, p->has_view, &p->r, &s, 0)) return;
  // Partial blocks count whole: a 10x10 region in 4x4 blocks is 3 by 3 blocks, and at 8 bytes a
  // block its tight row is 24 bytes.
  const u64 blocks = ((u64)s.w + s.bw - 1) / s.bw, hb = ((u64)s.h + s.bh - 1) / s.bh;
  const u64 tight = blocks * s.bpb;
  const u64 pitch = ex->copy_stride > 0 ? (u64)ex->copy_stride : tight;
  // The row length in texels and the image height must also fit Vulkan's 32-bit fields.
  if (pitch % s.bpb || pitch < tight || (pitch / s.bpb) * s.bw > 0xFFFFFFFFull) {
    xfer_warn(W_REGION, "buffer copy row stride %llu does not fit %u blocks of %d bytes: skipped",
              (unsigned long long)pitch, (unsigned)blocks, (int)s.bpb);
    return;
  }
  // The last row counts only its blocks: with a pitch of 32 the 3x3 example needs 24 + 32 * 2 = 88
  // bytes.
  const u64 bytes = copy_bytes(blocks, s.bpb, pitch, hb, s.nz);
  VkMemSpan sp{};
  // src is the buffer address in both directions, so for an image to buffer copy it is the
  // destination.
  if (!p->src || !bytes || !x_resolve(p->src, bytes, &sp) || sp.avail < bytes) {
    xfer_warn(W_BUFFER, "texture copy buffer %#llx (%llu bytes) is not one backed span: skipped",
              (unsigned long long)p->src, (unsigned long long)(bytes ? bytes : ~0ull));
    return;
  }
  x_pick(&sp);
  VkBufferImageCopy c{};
  c.bufferOffset = sp.offset;
  c.bufferRowLength = (u32)((pitch / s.bpb) * s.bw);
  c.bufferImageHeight = (u32)(hb * s.bh);
  i32 zoff = 0;
  u32 depth = 1;
  sub_layers(s, &c.imageSubresource, &zoff, &depth);
  c.imageOffset = {s.x, s.y, zoff};
  u32 w = s.w, h = s.h;
  // Vulkan wants block-compressed extents in whole blocks unless they reach the level's edge: in a
  // level 10 wide, a width of 5 at x 0 becomes 8, and a width of 10 stays 10 instead of 12.
  if (!s.astc_bw && (s.bw > 1 || s.bh > 1)) {
    w = (u32)std::min<u64>(blocks * s.bw, sub_level_w(s) - (u64)s.x);
    h = (u32)std::min<u64>(hb * s.bh, sub_level_h(s) - (u64)s.y);
  }
  c.imageExtent = {w, h, depth};
  vk_mem_count(sp.cls, to_image ? VK_MUSE_COPY_SRC : VK_MUSE_GPU_WRITE, bytes);
  x_barrier(ex);
  const u32 mark = vk_hooks.crumb_op(ex->cb, to_image ? "buffer to image copy" : "image to buffer copy", s.w, s.h);
  if (to_image)
    rc_vkCmdCopyBufferToImage(ex->cb, sp.buffer, s.img->image, VK_IMAGE_LAYOUT_GENERAL, 1, &c);
  else
    rc_vkCmdCopyImageToBuffer(ex->cb, s.img->image, VK_IMAGE_LAYOUT_GENERAL, sp.buffer, 1, &c);
  vk_hooks.crumb_end(ex->cb, CRUMB_OP, mark);
  ex->recorded++;
  if (to_image) {
    x_tex_written(p->tex, &s);
  } else {
    vk_mem_gpu_wrote(&sp, bytes);
    note_gpu_write(ex, p->src, bytes);
  }
}
