// ASTC LDR colour endpoint modes and the partition hash.

// Moves the top bit of a into b and leaves a as a signed 6-bit offset.
void bit_transfer_signed(inout int a, inout int b) {
  b >>= 1;
  b |= a & 0x80;
  a >>= 1;
  a &= 0x3F;
  if ((a & 0x20) != 0) a -= 0x40;
}

// More precision for colours near grey.
ivec4 blue_contract(int r, int g, int b, int a) { return ivec4((r + b) >> 1, (g + b) >> 1, b, a); }

// The endpoints e0, e1 (RGBA, 0..255) of mode cem from the unquantised values v; false for an
// HDR mode (2, 3, 7, 11, 14, 15).
bool astc_endpoints(uint cem, int v[8], out ivec4 e0, out ivec4 e1) {
  e0 = ivec4(0);
  e1 = ivec4(0);
  switch (cem) {
  case 0u:
    e0 = ivec4(v[0], v[0], v[0], 255);
    e1 = ivec4(v[1], v[1], v[1], 255);
    return true;
  case 1u: {
    int l0 = (v[0] >> 2) | (v[1] & 0xC0), l1 = min(l0 + (v[1] & 0x3F), 255);
    e0 = ivec4(l0, l0, l0, 255);
    e1 = ivec4(l1, l1, l1, 255);
    return true;
  }
  case 4u:
    e0 = ivec4(v[0], v[0], v[0], v[2]);
    e1 = ivec4(v[1], v[1], v[1], v[3]);
    return true;
  case 5u:
    bit_transfer_signed(v[1], v[0]);
    bit_transfer_signed(v[3], v[2]);
    e0 = clamp(ivec4(v[0], v[0], v[0], v[2]), 0, 255);
    e1 = clamp(ivec4(v[0] + v[1], v[0] + v[1], v[0] + v[1], v[2] + v[3]), 0, 255);
    return true;
  case 6u:
    e0 = ivec4((v[0] * v[3]) >> 8, (v[1] * v[3]) >> 8, (v[2] * v[3]) >> 8, 255);
    e1 = ivec4(v[0], v[1], v[2], 255);
    return true;
  case 8u:
  case 12u: {
    int a0 = cem == 12u ? v[6] : 255, a1 = cem == 12u ? v[7] : 255;
    if (v[1] + v[3] + v[5] >= v[0] + v[2] + v[4]) {
      e0 = ivec4(v[0], v[2], v[4], a0);
      e1 = ivec4(v[1], v[3], v[5], a1);
    } else {
      e0 = blue_contract(v[1], v[3], v[5], a1);
      e1 = blue_contract(v[0], v[2], v[4], a0);
    }
    return true;
  }
  case 9u:
  case 13u: {
    bit_transfer_signed(v[1], v[0]);
    bit_transfer_signed(v[3], v[2]);
    bit_transfer_signed(v[5], v[4]);
    int a0 = 255, a1 = 255;
    if (cem == 13u) {
      bit_transfer_signed(v[7], v[6]);
      a0 = v[6];
      a1 = v[6] + v[7];
    }
    if (v[1] + v[3] + v[5] >= 0) {
      e0 = ivec4(v[0], v[2], v[4], a0);
      e1 = ivec4(v[0] + v[1], v[2] + v[3], v[4] + v[5], a1);
    } else {
      e0 = blue_contract(v[0] + v[1], v[2] + v[3], v[4] + v[5], a1);
      e1 = blue_contract(v[0], v[2], v[4], a0);
    }
    e0 = clamp(e0, 0, 255);
    e1 = clamp(e1, 0, 255);
    return true;
  }
  case 10u:
    e0 = ivec4((v[0] * v[3]) >> 8, (v[1] * v[3]) >> 8, (v[2] * v[3]) >> 8, v[4]);
    e1 = ivec4(v[0], v[1], v[2], v[5]);
    return true;
  default:
    return false;
  }
}

uint partition_hash(uint p) {
  p ^= p >> 15;
  p -= p << 17;
  p += p << 7;
  p += p << 4;
  p ^= p >> 5;
  p += p << 16;
  p ^= p >> 7;
  p ^= p >> 3;
  p ^= p << 6;
  p ^= p >> 17;
  return p;
}

// The hash of a block's partition index, ready for each texel: eight multipliers (x and y of the
// four partitions; z is 0 in two-dimensional blocks) and four addends.
struct PartHash {
  uint mul[8];
  uint add[4];
};

PartHash partition_setup(uint seed_in, uint parts) {
  PartHash h;
  uint seed = seed_in + (parts - 1u) * 1024u;
  uint rnum = partition_hash(seed);
  uint sh1, sh2;
  if ((seed & 1u) != 0u) {
    sh1 = (seed & 2u) != 0u ? 4u : 5u;
    sh2 = parts == 3u ? 6u : 5u;
  } else {
    sh1 = parts == 3u ? 6u : 5u;
    sh2 = (seed & 2u) != 0u ? 4u : 5u;
  }
  for (uint i = 0u; i < 8u; i++) {
    uint s = (rnum >> (4u * i)) & 0xFu;
    h.mul[i] = (s * s) >> ((i & 1u) != 0u ? sh2 : sh1);
  }
  h.add[0] = rnum >> 14;
  h.add[1] = rnum >> 10;
  h.add[2] = rnum >> 6;
  h.add[3] = rnum >> 2;
  return h;
}
