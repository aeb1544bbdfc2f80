#version 460
// BC1 encoding of decoded RGBA8 in the four-colour mode (alpha is dropped): for textures where
// memory matters more than the last bit of colour.
//
// Per block: endpoints at the extreme projections of the texels' RGB onto their principal axis
// (six steps of power iteration from the covariance), rounded to 5:6:5; each texel takes the
// nearest of the four palette colours. One least-squares pass then fits new endpoints to those
// indices and keeps them when they lower the block's error. Float arithmetic is `precise` so that
// a CPU model can reproduce the result exactly.
#extension GL_GOOGLE_include_directive : require

layout(local_size_x = 8, local_size_y = 8) in;

layout(push_constant) uniform Push {
  uint in_base;   // first texel of the region (4-byte units)
  uint out_base;  // first block of the region (8-byte units)
  uint width, height;
  uint bw;        // blocks across
  uint bh;        // blocks per slice
  uint bx, bslice, srgb;  // unused
} pc;

layout(set = 0, binding = 0, std430) readonly buffer Texels { uint texels[]; };
layout(set = 0, binding = 1, std430) writeonly buffer Blocks { uvec2 blocks[]; };

#include "bc_block.glsl"

// An endpoint (0..255 per channel) rounded to 5:6:5.
uint to565(vec3 e) {
  precise vec3 s = e * vec3(31.0, 63.0, 31.0) / 255.0 + 0.5;
  uvec3 c = uvec3(floor(s));
  return (c.r << 11) | (c.g << 5) | c.b;
}

// The 8-bit colour of a 5:6:5 value.
ivec3 expand565(uint c) {
  return ivec3(((c >> 11) & 31u) * 255u / 31u, ((c >> 5) & 63u) * 255u / 63u, (c & 31u) * 255u / 31u);
}

// Indices (texel i at bits 2i) of the four-colour palette of c0 > c1 (or c0 == c1), and the
// block's total squared error.
uint pick(uvec3 px[16], uint c0, uint c1, out uint err) {
  ivec3 p[4];
  p[0] = expand565(c0);
  p[1] = expand565(c1);
  p[2] = (2 * p[0] + p[1]) / 3;
  p[3] = (p[0] + 2 * p[1]) / 3;
  uint idx = 0u;
  err = 0u;
  for (uint i = 0u; i < 16u; i++) {
    uint best = 0u, best_err = 0xFFFFFFFFu;
    for (uint k = 0u; k < 4u; k++) {
      ivec3 d = p[k] - ivec3(px[i]);
      uint e = uint(d.r * d.r + d.g * d.g + d.b * d.b);
      if (e < best_err) {
        best_err = e;
        best = k;
      }
    }
    idx |= best << (2u * i);
    err += best_err;
  }
  return idx;
}

// The two endpoints as c0 >= c1.
uvec2 ordered(vec3 a, vec3 b) {
  uint ca = to565(a), cb = to565(b);
  return uvec2(max(ca, cb), min(ca, cb));
}

void main() {
  uvec3 id = gl_GlobalInvocationID;
  if (!bc_block_inside(id)) return;
  uvec4 px4[16];
  bc_block_texels(id, px4);
  uvec3 px[16];
  for (uint i = 0u; i < 16u; i++) px[i] = px4[i].rgb;

  precise vec3 sum = vec3(0.0);
  for (uint i = 0u; i < 16u; i++) sum += vec3(px[i]);
  precise vec3 m = sum / 16.0;
  precise float crr = 0.0, crg = 0.0, crb = 0.0, cgg = 0.0, cgb = 0.0, cbb = 0.0;
  for (uint i = 0u; i < 16u; i++) {
    precise vec3 d = vec3(px[i]) - m;
    crr += d.r * d.r;
    crg += d.r * d.g;
    crb += d.r * d.b;
    cgg += d.g * d.g;
    cgb += d.g * d.b;
    cbb += d.b * d.b;
  }
  precise vec3 axis = vec3(1.0);
  for (uint step = 0u; step < 6u; step++) {
    precise vec3 v;
    v.r = crr * axis.r + crg * axis.g + crb * axis.b;
    v.g = crg * axis.r + cgg * axis.g + cgb * axis.b;
    v.b = crb * axis.r + cgb * axis.g + cbb * axis.b;
    precise float len = sqrt(v.r * v.r + v.g * v.g + v.b * v.b);
    if (!(len > 0.000001)) {
      axis = vec3(0.577);
      break;
    }
    axis = v / len;
  }
  precise float lo = 0.0, hi = 0.0;
  for (uint i = 0u; i < 16u; i++) {
    precise vec3 d = vec3(px[i]) - m;
    precise float t = d.r * axis.r + d.g * axis.g + d.b * axis.b;
    if (i == 0u || t < lo) lo = t;
    if (i == 0u || t > hi) hi = t;
  }
  precise vec3 ea = clamp(m + axis * hi, 0.0, 255.0);
  precise vec3 eb = clamp(m + axis * lo, 0.0, 255.0);
  uvec2 c = ordered(ea, eb);
  uint err;
  uint idx = pick(px, c.x, c.y, err);

  // Least squares on the chosen indices: t is each index's share of c0.
  const float SHARE[4] = float[4](1.0, 0.0, 0.6666667, 0.33333334);
  precise float A = 0.0, B = 0.0, C = 0.0;
  precise vec3 X = vec3(0.0), Y = vec3(0.0);
  for (uint i = 0u; i < 16u; i++) {
    precise float t = SHARE[(idx >> (2u * i)) & 3u];
    precise float u = 1.0 - t;
    A += t * t;
    B += u * u;
    C += t * u;
    X += t * vec3(px[i]);
    Y += u * vec3(px[i]);
  }
  precise float det = A * B - C * C;
  if (abs(det) > 0.0001 && c.x != c.y) {
    precise vec3 n0 = clamp((X * B - Y * C) / det, 0.0, 255.0);
    precise vec3 n1 = clamp((Y * A - X * C) / det, 0.0, 255.0);
    uvec2 c2 = ordered(n0, n1);
    uint err2;
    uint idx2 = pick(px, c2.x, c2.y, err2);
    if (err2 < err) {
      c = c2;
      idx = idx2;
    }
  }
  if (c.x == c.y) idx = 0u;
  blocks[bc_block_index(id)] = uvec2(c.x | (c.y << 16), idx);
}
