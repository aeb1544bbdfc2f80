// The vktex variant's texel checks, made the way a game makes CPU texel copies. Once a window
// texture has been presented (the GPU has used it) the game writes a pattern into it through
// WriteTexels and reads it back through ReadTexels; the window texture lies in the CPU-visible
// pool, so its storage holds the pattern too, and the frames present it from then on. With the
// first of them it does the same with a texture in the CPU_NO_ACCESS pool, whose texels only the
// GPU's copy holds, and with another texture in the CPU-visible pool, and then makes a texture over
// the latter's storage, of a format with the same bytes per texel: read back, it must hold the
// first one's bytes.
#include <cstring>

#include "tests/title/vkq/vkq_run.h"

namespace vkq {

using namespace title::main;

namespace {

constexpr u32 FORMAT_RGBA8 = 37;
constexpr u32 W = TITLE_VKQ_RT_SIZE;

// The CPU_NO_ACCESS texture, the CPU-visible one and the one over the latter's storage.
enum { OWN_NO_CPU, OWN_MIRROR, OWN_ALIAS, OWN_TEXTURES };
u64 own_tex(int i) { return vkq_own_tex + 128 * (u64)i; }

// The whole level 0 of a W x W texture.
void set_region(void) {
  i32 *r = &guest_ref<i32>(vkq_texel_region);
  const i32 region[6] = {0, 0, 0, (i32)W, (i32)W, 1};
  memcpy(r, region, sizeof region);
}

void fill_pattern(unsigned seed) {
  for (u32 y = 0; y < W; ++y)
    for (u32 x = 0; x < W; ++x) guest_ref<u32>(vkq_texels + 4 * ((u64)y * W + x)) = title_texel(x, y, seed);
}

// ReadTexels of the whole texture into the read buffer, which first holds bytes no read gives.
bool reads_pattern(Run &f, u64 tex, unsigned seed) {
  fill_pattern(seed);
  memset(&guest_ref<u8>(vkq_texels_read), TITLE_VKTEX_UNREAD, TITLE_VKTEX_BYTES);
  set_region();
  f.qgx(TITLE_VKQ_TextureReadTexels, tex, 0, vkq_texel_region, vkq_texels_read);
  return memcmp(&guest_ref<u8>(vkq_texels), &guest_ref<u8>(vkq_texels_read), TITLE_VKTEX_BYTES) == 0;
}

// WriteTexels of the pattern into the whole texture, then its read back.
bool writes_pattern(Run &f, u64 tex, unsigned seed) {
  fill_pattern(seed);
  set_region();
  f.qgx(TITLE_VKQ_TextureWriteTexels, tex, 0, vkq_texel_region, vkq_texels);
  return reads_pattern(f, tex, seed);
}

// The CPU_NO_ACCESS texture's checks, the CPU-visible one's, then the texture over the latter's
// storage.
int own_checks(Run &f) {
  if (!writes_pattern(f, own_tex(OWN_NO_CPU), TITLE_VKTEX_SEED_OWN)) return TITLE_VKQ_TEXEL_OWN;
  if (!writes_pattern(f, own_tex(OWN_MIRROR), TITLE_VKTEX_SEED_OWN)) return TITLE_VKQ_TEXEL_MIRROR;
  u64 at = TITLE_VKTEX_MIRROR_OFF, end = 0;
  if (!make_texture(f, own_tex(OWN_ALIAS), vkq_pool, TITLE_VKQ_POOL_SIZE, W, TITLE_VKTEX_FORMAT_ALIAS, &at, &end) ||
      at != TITLE_VKTEX_MIRROR_OFF)
    return TITLE_VKQ_NO_OWN_TEXTURE;
  f.tx.made[OWN_ALIAS] = true;
  if (!reads_pattern(f, own_tex(OWN_ALIAS), TITLE_VKTEX_SEED_OWN)) return TITLE_VKQ_TEXEL_ALIAS;
  f.tx.own_done = true;
  return TITLE_VKQ_OK;
}

}  // namespace

int texels_setup(Run &f) {
  if (!params().texels) return TITLE_VKQ_OK;
  // At the start of the CPU_NO_ACCESS pool's storage, and at a fixed place of the run's pool,
  // where the texture over it is placed too.
  u64 at = 0, end = 0;
  if (!make_texture(f, own_tex(OWN_NO_CPU), mem_pool(MP_NO_CPU), K64, W, FORMAT_RGBA8, &at, &end) || at != 0)
    return TITLE_VKQ_NO_OWN_TEXTURE;
  f.tx.made[OWN_NO_CPU] = true;
  at = TITLE_VKTEX_MIRROR_OFF;
  if (!make_texture(f, own_tex(OWN_MIRROR), vkq_pool, TITLE_VKQ_POOL_SIZE, W, FORMAT_RGBA8, &at, &end) ||
      at != TITLE_VKTEX_MIRROR_OFF)
    return TITLE_VKQ_NO_OWN_TEXTURE;
  f.tx.made[OWN_MIRROR] = true;
  return TITLE_VKQ_OK;
}

int texels_frame(Run &f, int index) {
  if (!params().texels || !f.tx.presented[index] || f.tx.patterned[index]) return TITLE_VKQ_OK;
  if (!writes_pattern(f, tex_obj(index), TITLE_VKTEX_SEED_WINDOW)) return TITLE_VKQ_TEXEL_WINDOW;
  f.tx.patterned[index] = true;
  return f.tx.own_done ? TITLE_VKQ_OK : own_checks(f);
}

int texels_end(Run &f) {
  if (!params().texels) return TITLE_VKQ_OK;
  for (int i = 0; i < TITLE_VKQ_WINDOW_TEXTURES; ++i)
    if (!f.tx.patterned[i]) return TITLE_VKQ_TEXEL_UNWRITTEN;
  return f.tx.own_done ? TITLE_VKQ_OK : TITLE_VKQ_TEXEL_UNWRITTEN;
}

void texels_teardown(Run &f) {
  for (int i = OWN_TEXTURES - 1; i >= 0; --i)
    if (f.tx.made[i]) f.qgx(TITLE_VKQ_TextureFinalize, own_tex(i));
}

}  // namespace vkq
