#version 460
// ASTC LDR decoding of one region of blocks into RGBA8 texels, bit for bit what the CPU decoder
// gives: output bytes are the top 8 bits of the 16-bit interpolation, sRGB endpoints expand as
// e * 256 + 128 (else e * 257) with no conversion to linear, and every block the CPU decoder
// rejects (reserved or invalid encodings, HDR and malformed void extents) comes out magenta.
//
// A workgroup of 64 invocations decodes p = 64 / (bw * bh) neighbouring blocks of one block row
// (one block when a block has more than 64 texels). It works in three steps divided by barriers:
// one invocation per block reads the header and the colour endpoints; all invocations unpack the
// weights, one weight each; then each invocation interpolates texels.
#extension GL_GOOGLE_include_directive : require

layout(local_size_x = 64) in;

layout(push_constant) uniform Push {
  uint in_base;   // first block of the region (16-byte units)
  uint out_base;  // first texel of the region (4-byte units)
  uint width, height;
  uint bw, bh;    // block footprint
  uint bx;        // blocks across
  uint bslice;    // blocks per slice
  uint srgb;
} pc;

layout(set = 0, binding = 0, std430) readonly buffer Blocks { uvec4 blocks[]; };
layout(set = 0, binding = 1, std430) writeonly buffer Texels { uint texels[]; };
// Unquantisation values: 28 byte offsets (12 weight ranges, then colour ranges 4..19), then the
// values, one byte each.
layout(set = 0, binding = 2, std430) readonly buffer Table { uint table[]; };

#include "astc_ise.glsl"
#include "astc_endpoints.glsl"

const uint MAGENTA = 0xFFFF00FFu;  // the error colour (255, 0, 255, 255)
const uint MAX_SLOTS = 4u;         // 4x4 blocks: four to a workgroup
const uint GRID = 64u;             // weights of one plane

// Per block of the workgroup: whether it is decoded texel by texel or is one colour, and its
// header, endpoints and weight grid.
shared uint s_flat[MAX_SLOTS];   // 1: every texel is s_colour (void extent or error)
shared uint s_colour[MAX_SLOTS];
shared uvec4 s_rev[MAX_SLOTS];   // the block's bits reversed: the weights are read from the top down
shared uint s_grid_w[MAX_SLOTS], s_grid_h[MAX_SLOTS];
shared uint s_planes[MAX_SLOTS], s_ccs[MAX_SLOTS];
shared uint s_wr[MAX_SLOTS], s_wbits[MAX_SLOTS];
shared uint s_parts[MAX_SLOTS];
shared uint s_pmul[MAX_SLOTS * 8u], s_padd[MAX_SLOTS * 4u];
shared uvec4 s_ep[MAX_SLOTS * 8u];  // 16-bit endpoints: [slot][partition][end]
shared uint s_grid[MAX_SLOTS * 2u * GRID];

uint table_byte(uint at) { return (table[at >> 2] >> ((at & 3u) * 8u)) & 0xFFu; }

uint unq_colour(uint r, uint v) {
  if (r == 20u) return v;
  return table_byte(table[12u + r - 4u] + v);
}

uint unq_weight(uint r, uint v) { return table_byte(table[r] + v); }

// The weight grid, plane count and weight range of a block mode; false for a reserved mode.
bool block_mode(uint m, out uint gw, out uint gh, out uint planes, out uint wr) {
  uint R, H = (m >> 9) & 1u, D = (m >> 10) & 1u, A = (m >> 5) & 3u, B;
  gw = 0u;
  gh = 0u;
  planes = 1u;
  wr = 0u;
  if ((m & 3u) != 0u) {
    R = ((m & 3u) << 1) | ((m >> 4) & 1u);
    B = (m >> 7) & 3u;
    switch ((m >> 2) & 3u) {
    case 0u: gw = B + 4u; gh = A + 2u; break;
    case 1u: gw = B + 8u; gh = A + 2u; break;
    case 2u: gw = A + 2u; gh = B + 8u; break;
    default:
      B = (m >> 7) & 1u;
      if ((m & 0x100u) != 0u) {
        gw = B + 2u;
        gh = A + 2u;
      } else {
        gw = A + 2u;
        gh = B + 6u;
      }
      break;
    }
  } else {
    if ((m & 0xFu) == 0u) return false;
    R = ((m >> 1) & 6u) | ((m >> 4) & 1u);
    B = (m >> 9) & 3u;
    switch ((m >> 7) & 3u) {
    case 0u: gw = 12u; gh = A + 2u; break;
    case 1u: gw = A + 2u; gh = 12u; break;
    case 2u:
      gw = A + 6u;
      gh = B + 6u;
      D = 0u;
      H = 0u;
      break;
    default:
      if (A == 0u) {
        gw = 6u;
        gh = 10u;
      } else if (A == 1u) {
        gw = 10u;
        gh = 6u;
      } else {
        return false;
      }
      break;
    }
  }
  planes = D + 1u;
  wr = (R - 2u) + 6u * H;
  return true;
}

// Reads the header and endpoints of block q into slot k; false when the block is in error.
bool parse(uint k, uvec4 q) {
  uint mode = q.x & 0x7FFu;
  if ((mode & 0x1FFu) == 0x1FCu) {
    // Void extent: one colour for the whole block, when its form is a valid LDR one.
    if ((mode & 0x200u) != 0u) return false;
    if (((q.x >> 10) & 3u) != 3u) return false;
    uint s0 = ise_field(q, 12u, 13u), s1 = ise_field(q, 25u, 13u);
    uint t0 = ise_field(q, 38u, 13u), t1 = ise_field(q, 51u, 13u);
    bool no_extent = s0 == 0x1FFFu && s1 == 0x1FFFu && t0 == 0x1FFFu && t1 == 0x1FFFu;
    if (!no_extent && !(s0 < s1 && t0 < t1)) return false;
    s_flat[k] = 1u;
    s_colour[k] = ((q.z >> 8) & 0xFFu) | (q.z >> 24) << 8 | ((q.w >> 8) & 0xFFu) << 16 | (q.w >> 24) << 24;
    return true;
  }
  uint gw, gh, planes, wr;
  if (!block_mode(mode, gw, gh, planes, wr)) return false;
  if (gw > pc.bw || gh > pc.bh) return false;
  uint parts = ((q.x >> 11) & 3u) + 1u;
  if (planes == 2u && parts == 4u) return false;
  uint nw = gw * gh * planes;
  if (nw > 64u) return false;
  uint wbits = ise_size(wr, nw);
  if (wbits < 24u || wbits > 96u) return false;

  uint cem[4] = uint[4](0u, 0u, 0u, 0u);
  uint config, extra = 0u, start, seed = 0u;
  if (parts == 1u) {
    cem[0] = (q.x >> 13) & 15u;
    config = 17u;
    start = 17u;
  } else {
    seed = (q.x >> 13) & 0x3FFu;
    uint sel = (q.x >> 23) & 3u;
    start = 29u;
    if (sel == 0u) {
      for (uint i = 0u; i < parts; i++) cem[i] = (q.x >> 25) & 15u;
      config = 29u;
    } else {
      // Class bits and mode bits of each partition; the field's high bits sit just below the
      // weights.
      extra = 3u * parts - 4u;
      config = 25u + 3u * parts;
      uint field = ((q.x >> 25) & 15u) | (ise_field(q, 128u - wbits - extra, extra) << 4);
      uint base = sel - 1u;
      for (uint i = 0u; i < parts; i++) {
        uint c = (field >> i) & 1u, m = (field >> (parts + 2u * i)) & 3u;
        cem[i] = ((base + c) << 2) | m;
      }
    }
  }
  uint ccs = 0u;
  if (planes == 2u) {
    config += 2u;
    ccs = ise_field(q, 128u - wbits - extra - 2u, 2u);
  }
  int remaining = 128 - int(config) - int(wbits);
  uint nvals = 0u;
  for (uint i = 0u; i < parts; i++) nvals += ((cem[i] >> 2) + 1u) * 2u;
  if (nvals > 18u || remaining < 0) return false;
  uint cr = 20u;
  while (cr >= 4u && int(ise_size(cr, nvals)) > remaining) cr--;
  if (cr < 4u) return false;

  uint end = start + ise_size(cr, nvals), off = 0u;
  for (uint p = 0u; p < parts; p++) {
    uint n = ((cem[p] >> 2) + 1u) * 2u;
    int v[8] = int[8](0, 0, 0, 0, 0, 0, 0, 0);
    for (uint i = 0u; i < n; i++) v[i] = int(unq_colour(cr, ise_value(q, start, end, cr, off + i)));
    off += n;
    ivec4 e0, e1;
    if (!astc_endpoints(cem[p], v, e0, e1)) {
      // An HDR partition shows the error colour; the block's other partitions decode.
      e0 = ivec4(255, 0, 255, 255);
      e1 = e0;
    }
    uvec4 u0 = uvec4(e0), u1 = uvec4(e1);
    s_ep[k * 8u + p * 2u] = pc.srgb != 0u ? (u0 << 8) | 0x80u : u0 * 257u;
    s_ep[k * 8u + p * 2u + 1u] = pc.srgb != 0u ? (u1 << 8) | 0x80u : u1 * 257u;
  }

  PartHash h = partition_setup(seed, parts);
  for (uint i = 0u; i < 8u; i++) s_pmul[k * 8u + i] = h.mul[i];
  for (uint i = 0u; i < 4u; i++) s_padd[k * 4u + i] = h.add[i];
  s_flat[k] = 0u;
  s_rev[k] = uvec4(bitfieldReverse(q.w), bitfieldReverse(q.z), bitfieldReverse(q.y), bitfieldReverse(q.x));
  s_grid_w[k] = gw;
  s_grid_h[k] = gh;
  s_planes[k] = planes;
  s_ccs[k] = ccs;
  s_wr[k] = wr;
  s_wbits[k] = wbits;
  s_parts[k] = parts;
  return true;
}

// The partition of texel (x, y) of the block in slot k.
uint partition_of(uint k, uint x, uint y) {
  uint parts = s_parts[k];
  if (parts <= 1u) return 0u;
  uint small_block = pc.bw * pc.bh < 31u ? 1u : 0u;
  uint ux = x << small_block, uy = y << small_block;
  uint m = k * 8u, d = k * 4u;
  uint a = (s_pmul[m] * ux + s_pmul[m + 1u] * uy + s_padd[d]) & 0x3Fu;
  uint b = (s_pmul[m + 2u] * ux + s_pmul[m + 3u] * uy + s_padd[d + 1u]) & 0x3Fu;
  uint c = parts < 3u ? 0u : (s_pmul[m + 4u] * ux + s_pmul[m + 5u] * uy + s_padd[d + 2u]) & 0x3Fu;
  uint e = parts < 4u ? 0u : (s_pmul[m + 6u] * ux + s_pmul[m + 7u] * uy + s_padd[d + 3u]) & 0x3Fu;
  if (a >= b && a >= c && a >= e) return 0u;
  if (b >= c && b >= e) return 1u;
  if (c >= e) return 2u;
  return 3u;
}

// The 0..64 weight of texel (s, t) in plane p of slot k, bilinear from the grid. A neighbour
// whose share is 0 is not read: at the grid's last column and row it lies outside.
uint infill(uint k, uint p, uint s, uint t) {
  uint gw = s_grid_w[k], gh = s_grid_h[k];
  uint ds = (1024u + pc.bw / 2u) / (pc.bw - 1u), dt = (1024u + pc.bh / 2u) / (pc.bh - 1u);
  uint gs = (ds * s * (gw - 1u) + 32u) >> 6, gt = (dt * t * (gh - 1u) + 32u) >> 6;
  uint js = gs >> 4, fs = gs & 15u, jt = gt >> 4, ft = gt & 15u;
  uint w11 = (fs * ft + 8u) >> 4, w10 = ft - w11, w01 = fs - w11, w00 = 16u - fs - ft + w11;
  uint g = (k * 2u + p) * GRID + js + jt * gw;
  uint sum = s_grid[g] * w00;
  if (w01 != 0u) sum += s_grid[g + 1u] * w01;
  if (w10 != 0u) sum += s_grid[g + gw] * w10;
  if (w11 != 0u) sum += s_grid[g + gw + 1u] * w11;
  return (sum + 8u) >> 4;
}

void main() {
  uint lane = gl_LocalInvocationID.x;
  uint n = pc.bw * pc.bh;
  uint p = n > 64u ? 1u : 64u / n;
  uint col0 = gl_WorkGroupID.x * p, row = gl_WorkGroupID.y, slice = gl_WorkGroupID.z;

  // 1. Headers and endpoints, one invocation per block.
  if (lane < p) {
    uint col = col0 + lane;
    if (col < pc.bx) {
      uvec4 q = blocks[pc.in_base + slice * pc.bslice + row * pc.bx + col];
      if (!parse(lane, q)) {
        s_flat[lane] = 1u;
        s_colour[lane] = MAGENTA;
      }
    }
  }
  barrier();

  // 2. Weights: invocation i unpacks value i of each block (values alternate between the planes).
  for (uint k = 0u; k < p; k++) {
    if (col0 + k >= pc.bx || s_flat[k] != 0u) continue;
    uint planes = s_planes[k], nw = s_grid_w[k] * s_grid_h[k] * planes;
    if (lane < nw) {
      uint v = ise_value(s_rev[k], 0u, s_wbits[k], s_wr[k], lane);
      s_grid[(k * 2u + lane % planes) * GRID + lane / planes] = unq_weight(s_wr[k], v);
    }
  }
  barrier();

  // 3. Texels.
  for (uint i = lane; i < p * n; i += 64u) {
    uint k = i / n, j = i % n;
    uint s = j % pc.bw, t = j / pc.bw;
    uint col = col0 + k;
    uint x = col * pc.bw + s, y = row * pc.bh + t;
    if (col >= pc.bx || x >= pc.width || y >= pc.height) continue;
    uint rgba;
    if (s_flat[k] != 0u) {
      rgba = s_colour[k];
    } else {
      uint w0 = infill(k, 0u, s, t);
      uint w1 = s_planes[k] == 2u ? infill(k, 1u, s, t) : w0;
      uint part = partition_of(k, s, t);
      uvec4 e0 = s_ep[k * 8u + part * 2u], e1 = s_ep[k * 8u + part * 2u + 1u];
      uvec4 w = uvec4(w0);
      if (s_planes[k] == 2u) w[s_ccs[k]] = w1;
      uvec4 c = (e0 * (64u - w) + e1 * w + 32u) >> 6;
      c >>= 8;
      rgba = c.r | (c.g << 8) | (c.b << 16) | (c.a << 24);
    }
    texels[pc.out_base + slice * pc.width * pc.height + y * pc.width + x] = rgba;
  }
}
