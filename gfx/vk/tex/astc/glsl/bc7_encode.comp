#version 460
// BC7 encoding of decoded RGBA8, mode 6 only (one subset, RGBA endpoints of 7 bits plus a p-bit
// each, 4-bit indices): quick enough to run on every decoded ASTC texture and close to the
// source on the smooth colours those mostly are.
//
// Per block: the endpoints lie on the principal axis of the texels' RGBA (six steps of power
// iteration from the mean's covariance), at the extreme projections; each is quantised with the
// p-bit that fits it better; each texel takes its nearest index. Where a texel or an endpoint is
// transparent (alpha 0), the alpha difference counts eight times, so cut-outs stay cut out.
// Float arithmetic is `precise` so that a CPU model can reproduce the result exactly.
#extension GL_GOOGLE_include_directive : require

layout(local_size_x = 8, local_size_y = 8) in;

layout(push_constant) uniform Push {
  uint in_base;   // first texel of the region (4-byte units)
  uint out_base;  // first block of the region (16-byte units)
  uint width, height;
  uint bw;        // blocks across
  uint bh;        // blocks per slice
  uint bx, bslice, srgb;  // unused
} pc;

layout(set = 0, binding = 0, std430) readonly buffer Texels { uint texels[]; };
layout(set = 0, binding = 1, std430) writeonly buffer Blocks { uvec4 blocks[]; };

#include "bc_block.glsl"

const uint WEIGHTS[16] = uint[16](0, 4, 9, 13, 17, 21, 26, 30, 34, 38, 43, 47, 51, 55, 60, 64);

// Quantises endpoint e (0..255 per channel) to 7 bits and a p-bit.
void quantise(vec4 e, out uvec4 q, out uint pbit) {
  precise float best = 0.0;
  for (uint p = 0u; p < 2u; p++) {
    precise vec4 half_e = (e - float(p)) / 2.0;
    precise vec4 qf = clamp(floor(half_e + 0.5), 0.0, 127.0);
    precise vec4 d = qf * 2.0 + float(p) - e;
    precise float err = d.r * d.r + d.g * d.g + d.b * d.b + (e.a < 0.5 ? 8.0 : 1.0) * (d.a * d.a);
    if (p == 0u || err < best) {
      best = err;
      q = uvec4(qf);
      pbit = p;
    }
  }
}

// Writes the n low bits of v at bit pos of the block.
void put(inout uvec4 b, uint pos, uint n, uint v) {
  uint w = pos >> 5, s = pos & 31u;
  b[w] |= v << s;
  if (s + n > 32u) b[w + 1u] |= v >> (32u - s);
}

void main() {
  uvec3 id = gl_GlobalInvocationID;
  if (!bc_block_inside(id)) return;
  uvec4 px[16];
  bc_block_texels(id, px);

  precise vec4 sum = vec4(0.0);
  for (uint i = 0u; i < 16u; i++) sum += vec4(px[i]);
  precise vec4 m = sum / 16.0;

  // The covariance's ten distinct entries.
  precise float crr = 0.0, crg = 0.0, crb = 0.0, cra = 0.0, cgg = 0.0, cgb = 0.0, cga = 0.0, cbb = 0.0,
                cba = 0.0, caa = 0.0;
  for (uint i = 0u; i < 16u; i++) {
    precise vec4 d = vec4(px[i]) - m;
    crr += d.r * d.r;
    crg += d.r * d.g;
    crb += d.r * d.b;
    cra += d.r * d.a;
    cgg += d.g * d.g;
    cgb += d.g * d.b;
    cga += d.g * d.a;
    cbb += d.b * d.b;
    cba += d.b * d.a;
    caa += d.a * d.a;
  }
  precise vec4 axis = vec4(1.0, 1.0, 1.0, 0.25);
  for (uint step = 0u; step < 6u; step++) {
    precise vec4 v;
    v.r = crr * axis.r + crg * axis.g + crb * axis.b + cra * axis.a;
    v.g = crg * axis.r + cgg * axis.g + cgb * axis.b + cga * axis.a;
    v.b = crb * axis.r + cgb * axis.g + cbb * axis.b + cba * axis.a;
    v.a = cra * axis.r + cga * axis.g + cba * axis.b + caa * axis.a;
    precise float len = sqrt(v.r * v.r + v.g * v.g + v.b * v.b + v.a * v.a);
    if (!(len > 0.000001)) {
      // No spread along the axis (a flat block): grey.
      axis = vec4(0.577, 0.577, 0.577, 0.0);
      break;
    }
    axis = v / len;
  }
  precise float lo = 0.0, hi = 0.0;
  for (uint i = 0u; i < 16u; i++) {
    precise vec4 d = vec4(px[i]) - m;
    precise float t = d.r * axis.r + d.g * axis.g + d.b * axis.b + d.a * axis.a;
    if (i == 0u || t < lo) lo = t;
    if (i == 0u || t > hi) hi = t;
  }
  precise vec4 e0 = clamp(m + axis * lo, 0.0, 255.0);
  precise vec4 e1 = clamp(m + axis * hi, 0.0, 255.0);
  uvec4 q0, q1;
  uint p0, p1;
  quantise(e0, q0, p0);
  quantise(e1, q1, p1);
  ivec4 E0 = ivec4(q0 * 2u + p0), E1 = ivec4(q1 * 2u + p1);

  uint idx[16];
  for (uint i = 0u; i < 16u; i++) {
    ivec4 t = ivec4(px[i]);
    int wa = t.a == 0 ? 8 : 1;
    uint best = 0u, best_err = 0xFFFFFFFFu;
    for (uint k = 0u; k < 16u; k++) {
      int w = int(WEIGHTS[k]);
      ivec4 d = (((64 - w) * E0 + w * E1 + 32) >> 6) - t;
      uint err = uint(d.r * d.r + d.g * d.g + d.b * d.b + wa * d.a * d.a);
      if (err < best_err) {
        best_err = err;
        best = k;
      }
    }
    idx[i] = best;
  }
  // Texel 0's index has no top bit in the block: when it would, the endpoints trade places.
  if (idx[0] >= 8u) {
    uvec4 tq = q0;
    q0 = q1;
    q1 = tq;
    uint tp = p0;
    p0 = p1;
    p1 = tp;
    for (uint i = 0u; i < 16u; i++) idx[i] = 15u - idx[i];
  }

  uvec4 b = uvec4(0u);
  put(b, 0u, 7u, 0x40u);
  for (uint c = 0u; c < 4u; c++) {
    put(b, 7u + 14u * c, 7u, q0[c]);
    put(b, 14u + 14u * c, 7u, q1[c]);
  }
  put(b, 63u, 1u, p0);
  put(b, 64u, 1u, p1);
  put(b, 65u, 3u, idx[0]);
  for (uint i = 1u; i < 16u; i++) put(b, 68u + 4u * (i - 1u), 4u, idx[i]);
  blocks[bc_block_index(id)] = b;
}
