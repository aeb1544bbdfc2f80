// Contrast-adaptive sharpening of the upscaled picture: each pixel and its four direct
// neighbours (a cross); the neighbours get a negative weight (the lobe) as large as the local
// contrast allows without the result leaving the neighbourhood's range, scaled by the
// attenuation in stops (0 is the strongest), and lowered where the centre looks like noise.
#version 450

layout(local_size_x = 8, local_size_y = 8, local_size_z = 1) in;

layout(set = 0, binding = 0) uniform sampler2D src;
layout(set = 0, binding = 1, rgba16f) uniform writeonly image2D dst;

// output size, attenuation in stops, then unused
layout(push_constant) uniform Pc {
  vec2 out_size;
  float stops;
  float pad[5];
} pc;

// The strongest negative lobe: beyond it the cross's weights would no longer sum to a stable
// filter.
const float LOBE_LIMIT = 0.25 - 1.0 / 16.0;

vec4 at(ivec2 p) { return texelFetch(src, clamp(p, ivec2(0), ivec2(pc.out_size) - 1), 0); }

float luma(vec3 c) { return c.g + 0.5 * (c.r + c.b); }

vec4 rcas(ivec2 p) {
  //   b
  // d e f
  //   h
  vec4 b = at(p + ivec2(0, -1)), d = at(p + ivec2(-1, 0)), e = at(p), f = at(p + ivec2(1, 0));
  vec4 h = at(p + ivec2(0, 1));
  vec3 mn4 = min(min(b.rgb, d.rgb), min(f.rgb, h.rgb));
  vec3 mx4 = max(max(b.rgb, d.rgb), max(f.rgb, h.rgb));
  // The lobe that would take the result to 0 from the darkest neighbour's side, and to 1 from
  // the brightest's; the smaller of the two is safe.
  vec3 hit_min = mn4 / max(4.0 * mx4, vec3(1.0 / 65536.0));
  vec3 hit_max = (1.0 - mx4) / min(4.0 * mn4 - 4.0, vec3(-1.0 / 65536.0));
  vec3 lobe3 = max(-hit_min, hit_max);
  float lobe = max(-LOBE_LIMIT, min(max(lobe3.r, max(lobe3.g, lobe3.b)), 0.0)) * exp2(-pc.stops);

  // Noise: a centre far from the mean of its cross relative to the cross's luma range.
  float lb = luma(b.rgb), ld = luma(d.rgb), le = luma(e.rgb), lf = luma(f.rgb), lh = luma(h.rgb);
  float range = max(max(max(lb, ld), max(lf, lh)), le) - min(min(min(lb, ld), min(lf, lh)), le);
  float nz = 0.25 * (lb + ld + lf + lh) - le;
  nz = range > 0.0 ? clamp(abs(nz) / range, 0.0, 1.0) : 0.0;
  lobe *= 1.0 - 0.5 * nz;

  vec3 c = (lobe * (b.rgb + d.rgb + f.rgb + h.rgb) + e.rgb) / (4.0 * lobe + 1.0);
  c = clamp(c, min(mn4, e.rgb), max(mx4, e.rgb));
  return vec4(c, e.a);
}

void main() {
  ivec2 base = ivec2(gl_WorkGroupID.xy) * 16 + ivec2(gl_LocalInvocationID.xy) * 2;
  ivec2 n = ivec2(pc.out_size);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 2; ++x) {
      ivec2 o = base + ivec2(x, y);
      if (o.x < n.x && o.y < n.y) imageStore(dst, o, rcas(o));
    }
}
