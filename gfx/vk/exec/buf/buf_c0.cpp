// The support bank: the per-stage constant bank the prepared shaders read for storage-buffer
// addresses, the point size limit, the base instance and, for compute, the dispatch size and the
// resource table's buffers and handles.
#include <cstring>

#include "gfx/vk/exec/buf/buf_int.h"

namespace {

void put_buf(u8 *bank, u32 at, const p_bind_buf &b) {
  const u64 addr = b.addr;
  const u32 size = (u32)b.size;
  memcpy(bank + at, &addr, 8);
  memcpy(bank + at + 8, &size, 4);
}

// The compute resource table: uniform buffers, storage buffers, texture and image handles packed
// from base * 4 + 16; every counted entry takes its place even when it does not fit.
void put_table(u8 *bank, const u8 *t, const p_bind_buf *ssbo, const p_bind_buf *ubo, const u64 *tex, const u64 *img) {
  u32 pos = (u32)t[4] * 4 + 16;
  const u32 nu = t[0] < 16 ? t[0] : 16, ns = t[1] < 16 ? t[1] : 16;
  const u32 nt = t[2] < 128 ? t[2] : 128, ni = t[3] < 32 ? t[3] : 32;
  for (u32 k = 0; k < nu; k++, pos += 16)
    if (pos <= C0_BYTES - 16 && ubo) put_buf(bank, pos, ubo[k]);
  for (u32 k = 0; k < ns; k++, pos += 16)
    if (pos <= C0_BYTES - 16 && ssbo) put_buf(bank, pos, ssbo[k]);
  for (u32 k = 0; k < nt; k++, pos += 8)
    if (pos <= C0_BYTES - 8 && tex) memcpy(bank + pos, &tex[k], 8);
  for (u32 k = 0; k < ni; k++, pos += 8)
    if (pos <= C0_BYTES - 8 && img) memcpy(bank + pos, &img[k], 8);
}

}  // namespace

int c0_ssbo_base(int stage, int *n) {
  int base = -1, cnt = 16;
  switch (stage) {
    case 0: base = 272; break;
    case 1: base = 1296; break;
    case 5: base = 784; break;
    case 6: base = 1648; break;
    case 7: base = 1904, cnt = 9; break;
    default: cnt = 0; break;
  }
  if (n) *n = cnt;
  return base;
}

void vk_c0_fill(u8 *bank, int stage, const p_bind_buf *ssbo, const p_bind_buf *ubo, const u32 *dispatch,
                u32 base_instance, const u8 *cs_table, const u64 *tex, const u64 *img) {
  memset(bank, 0, C0_BYTES);
  int n = 0;
  const int base = c0_ssbo_base(stage, &n);
  if (base < 0) return;
  for (int i = 0; i < n && ssbo; i++) put_buf(bank, (u32)base + 16 * (u32)i, ssbo[i]);
  if (stage != 5) {
    const float max_point = 2047.0f;
    memcpy(bank + C0_MAX_POINT, &max_point, 4);
    memcpy(bank + C0_BASE_INSTANCE, &base_instance, 4);
    return;
  }
  if (dispatch) memcpy(bank + 4, dispatch, 12);
  if (cs_table) {
    put_table(bank, cs_table, ssbo, ubo, tex, img);
  } else {
    for (u32 k = 0; k < 16 && ubo; k++) put_buf(bank, C0_CS_UBO + 16 * k, ubo[k]);
  }
}
