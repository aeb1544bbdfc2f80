// Edge-adaptive upsampling of the game's picture to the output size. Each output pixel looks at
// the 12 source pixels around its position (the 2x2 it falls between and their outer ring),
// finds the direction and strength of the local edge from luma gradients, and filters with a
// windowed two-lobe sinc-like kernel that is stretched along the edge and narrowed across it.
// The result is kept within the range of the 2x2 nearest pixels, so it never rings.
#version 450

layout(local_size_x = 8, local_size_y = 8, local_size_z = 1) in;

layout(set = 0, binding = 0) uniform sampler2D src;
layout(set = 0, binding = 1, rgba16f) uniform writeonly image2D dst;

// crop size, picture size, output size, crop offset (pixels)
layout(push_constant) uniform Pc {
  vec2 crop;
  vec2 pic;
  vec2 out_size;
  vec2 crop_xy;
} pc;

// One tap, clamped into the rendered rectangle (and the picture) so nothing outside it bleeds in.
vec4 tap(ivec2 p) {
  ivec2 lo = ivec2(pc.crop_xy);
  ivec2 hi = max(min(lo + ivec2(pc.crop), ivec2(pc.pic)) - 1, lo);
  return texelFetch(src, clamp(p, lo, hi), 0);
}

float luma(vec4 c) { return c.g + 0.5 * (c.r + c.b); }

// Gradient and edge strength of one of the four inner pixels along one axis: a, c are its
// neighbours on either side, b the pixel; w its bilinear weight.
void edge(inout vec2 dir, inout float len, vec2 w_axis, float a, float b, float c, float w) {
  float d = c - a;
  float m = max(abs(c - b), abs(b - a));
  float l = m > 0.0 ? clamp(abs(d) / m, 0.0, 1.0) : 0.0;
  dir += w_axis * (d * w);
  len += l * l * w;
}

// The windowed kernel at squared distance d2: a base lobe that crosses zero at 1 times a window
// whose width follows lob.
float kernel(float d2, float lob, float clp) {
  d2 = min(d2, clp);
  float b = 0.4 * d2 - 1.0;
  float a = lob * d2 - 1.0;
  b = b * b * (25.0 / 16.0) - (25.0 / 16.0 - 1.0);
  return b * a * a;
}

vec4 easu(ivec2 o) {
  vec2 scale = pc.crop / pc.out_size;
  vec2 pos = (vec2(o) + 0.5) * scale - 0.5 + pc.crop_xy;
  vec2 fp = floor(pos);
  vec2 fr = pos - fp;
  ivec2 p = ivec2(fp);

  //     b c
  //   e f g h
  //   i j k l
  //     n o
  vec4 cb = tap(p + ivec2(0, -1)), cc = tap(p + ivec2(1, -1));
  vec4 ce = tap(p + ivec2(-1, 0)), cf = tap(p), cg = tap(p + ivec2(1, 0)), ch = tap(p + ivec2(2, 0));
  vec4 ci = tap(p + ivec2(-1, 1)), cj = tap(p + ivec2(0, 1)), ck = tap(p + ivec2(1, 1)), cl = tap(p + ivec2(2, 1));
  vec4 cn = tap(p + ivec2(0, 2)), co = tap(p + ivec2(1, 2));
  float lb = luma(cb), lc = luma(cc), le = luma(ce), lf = luma(cf), lg = luma(cg), lh = luma(ch);
  float li = luma(ci), lj = luma(cj), lk = luma(ck), ll = luma(cl), ln = luma(cn), lo = luma(co);

  float wf = (1.0 - fr.x) * (1.0 - fr.y), wg = fr.x * (1.0 - fr.y);
  float wj = (1.0 - fr.x) * fr.y, wk = fr.x * fr.y;
  vec2 dir = vec2(0.0);
  float len = 0.0;
  edge(dir, len, vec2(1, 0), le, lf, lg, wf);
  edge(dir, len, vec2(0, 1), lb, lf, lj, wf);
  edge(dir, len, vec2(1, 0), lf, lg, lh, wg);
  edge(dir, len, vec2(0, 1), lc, lg, lk, wg);
  edge(dir, len, vec2(1, 0), li, lj, lk, wj);
  edge(dir, len, vec2(0, 1), lf, lj, ln, wj);
  edge(dir, len, vec2(1, 0), lj, lk, ll, wk);
  edge(dir, len, vec2(0, 1), lg, lk, lo, wk);

  // Unit direction (any direction is as good as another on a flat area); len from 0..2 to 0..1,
  // squared so that only clear edges steer the kernel.
  float d2 = dot(dir, dir);
  dir = d2 < (1.0 / 32768.0) ? vec2(1.0, 0.0) : dir * inversesqrt(d2);
  len = len * 0.5;
  len *= len;
  // Diagonal edges get a longer kernel along the direction: 1 on the axes, sqrt(2) on diagonals.
  float stretch = dot(dir, dir) / max(abs(dir.x), abs(dir.y));
  vec2 len2 = vec2(1.0 + (stretch - 1.0) * len, 1.0 - 0.5 * len);
  float lob = 0.5 + ((1.0 / 4.0 - 0.04) - 0.5) * len;
  float clp = 1.0 / lob;

  vec4 acc = vec4(0.0);
  float wsum = 0.0;
  vec2 offs[12] = vec2[12](vec2(0, -1), vec2(1, -1), vec2(-1, 0), vec2(0, 0), vec2(1, 0), vec2(2, 0),
                           vec2(-1, 1), vec2(0, 1), vec2(1, 1), vec2(2, 1), vec2(0, 2), vec2(1, 2));
  vec4 cols[12] = vec4[12](cb, cc, ce, cf, cg, ch, ci, cj, ck, cl, cn, co);
  for (int t = 0; t < 12; ++t) {
    vec2 off = offs[t] - fr;
    vec2 v = vec2(off.x * dir.x + off.y * dir.y, -off.x * dir.y + off.y * dir.x) * len2;
    float w = kernel(dot(v, v), lob, clp);
    acc += cols[t] * w;
    wsum += w;
  }
  vec4 mn = min(min(cf, cg), min(cj, ck));
  vec4 mx = max(max(cf, cg), max(cj, ck));
  return clamp(acc / wsum, mn, mx);
}

void main() {
  ivec2 base = ivec2(gl_WorkGroupID.xy) * 16 + ivec2(gl_LocalInvocationID.xy) * 2;
  ivec2 n = ivec2(pc.out_size);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 2; ++x) {
      ivec2 o = base + ivec2(x, y);
      if (o.x < n.x && o.y < n.y) imageStore(dst, o, easu(o));
    }
}
