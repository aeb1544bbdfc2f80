// Decoded ASTC kept as BC7, RGBA8 or BC1: small textures stay RGBA8 (encoding them again costs
// more than it saves); textures whose blocks prove that alpha is one everywhere become BC1.
#include <cstring>

#include "core/base/host.h"
#include "gfx/qgx/tex/qgx_tex.h"
#include "gfx/qgx/tex/tex_astc.h"
#include "gfx/vk/tex/image/tex_image_int.h"
#include "platform/plat_clock.h"

namespace {

// Why a BC7-re-encoded texture kept BC7 (0: it became BC1).
enum { WHY_BC1, WHY_LARGE, WHY_NO_STORAGE, WHY_GPU_ONLY, WHY_SPARSE, WHY_ALPHA };

u64 g_why[6] GUARDED_BY(tex_lock);
u64 g_alpha_one GUARDED_BY(tex_lock);
u64 g_alpha_ns GUARDED_BY(tex_lock);

bool mode_has_alpha(u32 mode) { return mode == 4 || mode == 5 || mode == 10 || mode >= 12; }

// What one block's encoding says: 1 opaque, 0 not proven (void extent, reserved mode, mixed
// endpoint modes, an endpoint mode with alpha), -1 an all-zero block, 2 a void extent with alpha
// one.
int block_kind(const u8 *b) {
  u64 lo, hi;
  memcpy(&lo, b, 8);
  memcpy(&hi, b + 8, 8);
  if (!lo && !hi) return -1;
  if ((lo & 0x1FF) == 0x1FC) return (hi >> 48) == 0xFFFF ? 2 : 0;
  if ((lo & 0x7FF) == 0) return 0;
  const u32 parts = (u32)((lo >> 11) & 3) + 1;
  u32 mode;
  if (parts == 1) {
    mode = (u32)((lo >> 13) & 0xF);
  } else {
    if ((lo >> 23) & 3) return 0;
    mode = (u32)((lo >> 25) & 0xF);
  }
  return mode_has_alpha(mode) ? 0 : 1;
}

// Every block whose encoding leaves opacity open decodes to alpha one: 1, and *seen set when a
// non-zero block was met.
int decoded_alpha_one(const u8 *p, u64 size, int bw, int bh, int *seen) {
  *seen = 0;
  for (u64 o = 0; o + 16 <= size; o += 16) {
    const int k = block_kind(p + o);
    if (k == -1) continue;
    *seen = 1;
    if (k == 1) continue;
    if (!astc_block_alpha_one(p + o, bw, bh)) return 0;
  }
  return 1;
}

}  // namespace

int astc_opaque(const u8 *p, u64 size) {
  if (size < 16) return 0;
  int opaque = 0;
  for (u64 o = 0; o + 16 <= size; o += 16) {
    const int k = block_kind(p + o);
    if (k == 0) return 0;
    if (k == 1) opaque = 1;
  }
  return opaque;
}

void astc_choice(const tex_t *t, const TexKey *k, TexVkFormat *f) {
  const u32 w = t->d.width ? t->d.width : 1, h = t->d.height ? t->d.height : 1;
  if ((u64)w * h <= 0xFFFF) {
    f->astc_bc7 = 0;
    f->vk = f->astc_srgb ? VK_FORMAT_R8G8B8A8_SRGB : VK_FORMAT_R8G8B8A8_UNORM;
    return;
  }
  if (!astc_bc1_on()) return;
  int why;
  if (w > 4095 || h > 4095) why = WHY_LARGE;
  else if (!k->addr) why = WHY_NO_STORAGE;
  else if ((k->addr >> 36) == 8) why = WHY_GPU_ONLY;
  else if (t->d.flags & 0x20) why = WHY_SPARSE;
  else {
    const u8 *p = (const u8 *)(uintptr_t)k->addr;
    const u64 size = tex_layout_size(t);
    why = astc_opaque(p, size) ? WHY_BC1 : WHY_ALPHA;
    u32 bw = 0, bh = 0;
    if (why == WHY_ALPHA && qgx_fmt_bpb(t->d.format, &bw, &bh) && size >= 16) {
      const u64 t0 = plat_now_ns();
      int seen = 0;
      if (decoded_alpha_one(p, size, (int)bw, (int)bh, &seen) && seen) {
        g_alpha_one++;
        why = WHY_BC1;
      }
      g_alpha_ns += plat_now_ns() - t0;
    }
  }
  if (why == WHY_BC1) {
    f->astc_bc7 = 2;
    f->vk = f->astc_srgb ? VK_FORMAT_BC1_RGB_SRGB_BLOCK : VK_FORMAT_BC1_RGB_UNORM_BLOCK;
  }
  g_why[why]++;
  u64 sum = 0;
  for (u64 n : g_why) sum += n;
  if (sum % 256 == 0)
    rt_log("vk: ASTC BC1 (KZV_ASTC_BC1): %d of %d images; BC7 for 4096+ %d, no CPU storage %d, GPU-only %d, sparse "
           "%d, alpha %d (BC1 for alpha 1 decoded in every texel %d, %.0f ms decoding)",
           (int)g_why[0], (int)sum, (int)g_why[1], (int)g_why[2], (int)g_why[3], (int)g_why[4], (int)g_why[5],
           (int)g_alpha_one, g_alpha_ns / 1e6);
}

void tex_image_bc1_census(u64 why[6], u64 *alpha_one) {
  tex_lock_enter();
  for (int i = 0; i < 6; i++) why[i] = g_why[i];
  *alpha_one = g_alpha_one;
  tex_lock_leave();
}

void bc1_census_reset(void) {
  tex_lock_enter();
  memset(g_why, 0, sizeof g_why);
  g_alpha_one = g_alpha_ns = 0;
  tex_lock_leave();
}
