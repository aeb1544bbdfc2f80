// The support buffer and the per-stage support banks: rebuilt when their inputs change, copied
// into transient memory when their bytes change.
#include <cstdlib>
#include <cstring>

#include "core/base/cfg.h"
#include "core/base/host.h"
#include "gfx/vk/exec/buf/buf_int.h"

// calloc leaves each valid flag at 0, so the first request for a bank on a thread makes a new
// copy.
DrawB *buf_b(void) {
  if (!dtl_b) {
    dtl_b = static_cast<DrawB *>(calloc(1, sizeof(DrawB)));
    if (!dtl_b) rt_fatal("vk: out of memory");
  }
  return dtl_b;
}

int bank_class(int st) { return st == 0 ? 0 : st == 1 ? 1 : 2; }

// The first viewport's width and height count only inside a pass; otherwise the pass size is used.
// A point size of zero or less becomes 1.
void support_in(const VkExec *ex, float in[3]) {
  if (ex->in_pass && ex->has_vp) {
    in[0] = ex->vp[0][2], in[1] = ex->vp[0][3];
  } else {
    in[0] = (float)ex->pass_w, in[1] = (float)ex->pass_h;
  }
  in[2] = ex->point_size > 0 ? ex->point_size : 1.0f;
}

void support_fill(u8 *b, float width, float height, float point_size) {
  memset(b, 0, SUP_BYTES);
  // Scale, two zeros, then the size: 1280 x 720 gives 2/1280 = 0.0015625 and 2/720 = 0.00278, then
  // 0, 0, 1280, 720. A width or height that is not positive gives scale 0, not a division by zero.
  const float v[6] = {width > 0 ? 2.0f / width : 0.0f, height > 0 ? 2.0f / height : 0.0f, 0, 0, width, height};
  memcpy(b + 144, v, sizeof v);
  const float one = 1.0f;
  // 73 floats of 1.0, one at the start of each 16-byte element, from byte 192 to the last at 1344.
  for (u32 i = 0; i < 73; i++) memcpy(b + 192 + 16 * i, &one, 4);
  memcpy(b + 1392, &point_size, 4);
}

VkDescriptorBufferInfo support_info(VkExec *ex) {
  cb_res_new(ex);
  DrawB *b = buf_b();
  float in[3];
  support_in(ex, in);
  // Two checks: equal inputs skip the fill, and equal bytes after a fill skip the copy.
  if (!(b->sup_valid && !memcmp(in, b->sup_in, sizeof in))) {
    u8 bytes[SUP_BYTES];
    support_fill(bytes, in[0], in[1], in[2]);
    memcpy(b->sup_in, in, sizeof in);
    if (!(b->sup_valid && !memcmp(bytes, b->support, SUP_BYTES))) {
      void *p = scratch(ex, SUP_BYTES, &b->sup_buf, &b->sup_off);
      if (!p) return zero_info(SUP_BYTES);
      memcpy(p, bytes, SUP_BYTES);
      memcpy(b->support, bytes, SUP_BYTES);
      b->sup_valid = 1;
    }
  }
  return VkDescriptorBufferInfo{b->sup_buf, b->sup_off, SUP_BYTES};
}

VkDescriptorBufferInfo c0_info(VkExec *ex, int st) {
  if (st < 0 || st >= 8) return zero_info(C0_BYTES);
  cb_res_new(ex);
  DrawB *b = buf_b();
  const int k = bank_class(st);
  C0In in;
  // Cleared whole because the inputs are compared with memcmp: fields this stage does not use must
  // be equal from call to call.
  memset(&in, 0, sizeof in);
  memcpy(in.ssbo, ex->ssbo[st], sizeof in.ssbo);
  const u8 *table = nullptr;
  if (st == 5) {
    memcpy(in.ubo, ex->ubo[5], sizeof in.ubo);
    memcpy(in.dim, c0_dim, sizeof in.dim);
    table = gfx_shader_cs_table(c0_cs);
    if (table) {
      // The five bytes are the four entry counts and the base that vk_c0_fill reads.
      memcpy(in.table, table, 5);
      memcpy(in.tex, ex->tex[5], sizeof in.tex);
      memcpy(in.img, ex->img[5], sizeof in.img);
      if (rt_knob("PUSH_CONST", "1")) memcpy(in.pc, ex->c24[5], sizeof in.pc);
    }
  } else {
    in.binst = c0_binst;
  }
  if (b->c0_valid[k] && !memcmp(&b->c0_in[k], &in, sizeof in))
    return VkDescriptorBufferInfo{b->c0_buf[k], b->c0_off[k], C0_BYTES};
  b->c0_in[k] = in;
  u8 bank[C0_BYTES];
  vk_c0_fill(bank, st, in.ssbo, st == 5 ? in.ubo : nullptr, in.dim, in.binst, table ? in.table : nullptr, in.tex,
             in.img);
  if (table) {
    // Push constants fill the gap before the table's entries, which start at base * 4 + 16. A base
    // of 8 puts 32 bytes at 16..47 and the first entry at 48. No more than the 256 bytes of in.pc
    // are copied.
    const u32 n = 4u * table[4] < 256 ? 4u * table[4] : 256;
    memcpy(bank + 16, in.pc, n);
  }
  // Inputs can differ and still give the same bank, for example a texture handle beyond the
  // table's count; the earlier copy is then kept.
  if (!(b->c0_valid[k] && !memcmp(bank, b->c0[k], C0_BYTES))) {
    void *p = scratch(ex, C0_BYTES, &b->c0_buf[k], &b->c0_off[k]);
    if (!p) {
      // c0_in already holds the new inputs, so a flag left set would let the next call match them
      // and return a bank that was never written.
      b->c0_valid[k] = 0;
      return zero_info(C0_BYTES);
    }
    memcpy(p, bank, C0_BYTES);
    memcpy(b->c0[k], bank, C0_BYTES);
    b->c0_valid[k] = 1;
  }
  return VkDescriptorBufferInfo{b->c0_buf[k], b->c0_off[k], C0_BYTES};
}
