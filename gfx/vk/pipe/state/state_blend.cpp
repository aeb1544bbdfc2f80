// Which colour targets blend, and with what.
#include "gfx/vk/pipe/state/vk_pipe_state_int.h"
#include "gfx/vk/tex/tex.h"

namespace {

// The target's Vulkan format supports blending as a colour attachment.
int format_blends(i32 console) {
  TexVkFormat f;
  VkFormatFeatureFlags have = 0;
  // A target without a console format, or one Vulkan has no format for, counts as not blending,
  // and so does the lack of a device to ask.
  if (!console || !tex_vk_format(console, &f)) return 0;
  return vk_pipe_optimal_features(f.vk, &have) && (have & VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BLEND_BIT);
}

int is_src1(u32 f) { return f >= 16 && f <= 19; }

}  // namespace

// Scans downward, so gaps below the highest used target still count: formats in targets 0 and 2
// alone give 3.
int vk_pipe_target_count(const VkPipeState *s) {
  for (int i = 7; i >= 0; --i)
    if (s->color_fmt[i]) return i + 1;
  return 0;
}

int vk_pipe_target_blends(const VkPipeState *s, int i) {
  // The range test comes first because i indexes color_fmt and shifts the enable bits. A gap below
  // the count gets past it and is turned down in format_blends.
  if (i < 0 || i >= vk_pipe_target_count(s) || !((st_get(s->color, color_st::blend_en) >> i) & 1)) return 0;
  return format_blends(s->color_fmt[i]);
}

void vk_pipe_blend_equation(const VkPipeState *s, int i, VkColorBlendEquationEXT *e) {
  const blend_st &b = s->blend[i];
  e->srcColorBlendFactor = blend_factor(st_get(b, blend_st::src_rgb));
  e->dstColorBlendFactor = blend_factor(st_get(b, blend_st::dst_rgb));
  e->colorBlendOp = vk_pipe_blend_op(st_get(b, blend_st::eq_rgb));
  e->srcAlphaBlendFactor = blend_factor(st_get(b, blend_st::src_a));
  e->dstAlphaBlendFactor = blend_factor(st_get(b, blend_st::dst_a));
  e->alphaBlendOp = vk_pipe_blend_op(st_get(b, blend_st::eq_a));
}

int uses_src1(const VkPipeState *s) {
  for (int i = 0; i < 8; ++i) {
    const blend_st &b = s->blend[i];
    // Factors left in a target that does not blend must not count, so a match here still has to
    // pass vk_pipe_target_blends.
    if (!(is_src1(st_get(b, blend_st::src_rgb)) || is_src1(st_get(b, blend_st::dst_rgb)) ||
          is_src1(st_get(b, blend_st::src_a)) || is_src1(st_get(b, blend_st::dst_a))))
      continue;
    if (vk_pipe_target_blends(s, i)) return 1;
  }
  return 0;
}
