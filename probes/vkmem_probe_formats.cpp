// The formats case: every QGX format through the texture back end's format table, and the two
// substitutes the back end cannot do without checked on this GPU.
#include <cstdio>

#include "gfx/qgx/tex/qgx_tex.h"
#include "gfx/vk/tex/tex.h"
#include "probes/vkmem_probe_int.h"

namespace vkmem_probe {

namespace {
// The QGX format numbers of the two substitutes checked at the end.
constexpr int kRgbaAstc4x4 = 121;     // decoded to RGBA8 where the GPU lacks ASTC
constexpr int kDepth24Stencil8 = 53;  // D32_SFLOAT_S8_UINT where D24S8 is not an attachment
}  // namespace

int test_formats(void) {
  for (int format = 0; format <= 156; format++) {
    TexVkFormat m{};
    if (!tex_vk_format(format, &m)) {
      n_unmapped++;
      printf("probe-vkmem: unmapped %#x: %s\n", (unsigned)format, m.reason ? m.reason : "(no reason)");
      if (!m.reason) return 1;
      continue;
    }
    n_mapped++;
    if (m.vk != m.ideal) n_fallback++;
    if (m.astc_bw) {
      u32 bw = 0, bh = 0;
      const int bpb = qgx_fmt_bpb(format, &bw, &bh);
      if (bpb != 16 || bw != m.astc_bw || bh != m.astc_bh) {
        fail("ASTC format %#x: block %dx%d/%d bytes, table says %ux%u", (unsigned)format, (int)bw, (int)bh, bpb,
             (unsigned)m.astc_bw, (unsigned)m.astc_bh);
        return 1;
      }
    }
    if (tex_vk_format_supported(&m)) {
      n_supported++;
    } else {
      n_unsupported++;
      printf("probe-vkmem: unsupported %#x: VkFormat %d lacks features %#x on this GPU\n", (unsigned)format,
             (int)m.vk, (unsigned)m.need);
    }
  }
  TexVkFormat astc{}, ds{};
  const int rgba8 = tex_vk_format(kRgbaAstc4x4, &astc) && tex_vk_format_supported(&astc);
  const int d32s8 = tex_vk_format(kDepth24Stencil8, &ds) && ds.vk == VK_FORMAT_D32_SFLOAT_S8_UINT &&
                    tex_vk_format_supported(&ds);
  if (!rgba8 || !d32s8) {
    fail("fallback formats (RGBA8 %d, D32S8 %d)", rgba8, d32s8);
    return 1;
  }
  return 0;
}

}  // namespace vkmem_probe
