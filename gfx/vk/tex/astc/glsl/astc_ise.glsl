// Bit fields of a 128-bit ASTC block and random access into its integer sequences.
//
// A block is a uvec4 of little-endian words (bit i of the block is bit i % 32 of word i / 32).
// An integer sequence is read from a stream [start, end) of such a block; bits at or past end read
// as 0, so a sequence cut short by its declared length decodes as if padded with zeros.

// Bits [pos, pos + n) of q; 1 <= n <= 32 and pos + n <= 128.
uint ise_field(uvec4 q, uint pos, uint n) {
  uint w = pos >> 5, s = pos & 31u;
  uint v = q[w] >> s;
  if (s != 0u && w < 3u) v |= q[w + 1u] << (32u - s);
  return n >= 32u ? v : v & ((1u << n) - 1u);
}

// Bits [pos, pos + n) of the stream [.., end) of q, those at or past end reading 0; n <= 8.
uint ise_bits_at(uvec4 q, uint pos, uint n, uint end) {
  if (pos >= end || n == 0u) return 0u;
  if (pos + n > end) n = end - pos;
  return ise_field(q, pos, n);
}

// The ranges 0..20 of the integer sequence encoding (2, 3, 4, 5, 6, 8, 10, 12, 16, 20, 24, 32,
// 40, 48, 64, 80, 96, 128, 160, 192, 256 values): low bits, and whether a trit or a quint sits
// above them. Weights use ranges 0..11, colour endpoints 4..20.
const uint ISE_BITS[21] = uint[21](1, 0, 2, 0, 1, 3, 1, 2, 4, 2, 3, 5, 3, 4, 6, 4, 5, 7, 5, 6, 8);
const uint ISE_KIND[21] = uint[21](0, 1, 0, 2, 1, 0, 2, 1, 0, 2, 1, 0, 2, 1, 0, 2, 1, 0, 2, 1, 0);  // 1 trit, 2 quint

// Bits that count values of range r take.
uint ise_size(uint r, uint count) {
  uint b = count * ISE_BITS[r];
  if (ISE_KIND[r] == 1u) b += (8u * count + 4u) / 5u;
  if (ISE_KIND[r] == 2u) b += (7u * count + 2u) / 3u;
  return b;
}

// Trit k (0..4) of five packed into eight bits.
uint ise_trit(uint T, uint k) {
  uint t[5];
  uint C;
  if (((T >> 2) & 7u) == 7u) {
    C = (((T >> 5) & 7u) << 2) | (T & 3u);
    t[4] = 2u;
    t[3] = 2u;
  } else {
    C = T & 31u;
    if (((T >> 5) & 3u) == 3u) {
      t[4] = 2u;
      t[3] = (T >> 7) & 1u;
    } else {
      t[4] = (T >> 7) & 1u;
      t[3] = (T >> 5) & 3u;
    }
  }
  if ((C & 3u) == 3u) {
    t[2] = 2u;
    t[1] = (C >> 4) & 1u;
    t[0] = (((C >> 3) & 1u) << 1) | (((C >> 2) & 1u) & ~((C >> 3) & 1u));
  } else if (((C >> 2) & 3u) == 3u) {
    t[2] = 2u;
    t[1] = 2u;
    t[0] = C & 3u;
  } else {
    t[2] = (C >> 4) & 1u;
    t[1] = (C >> 2) & 3u;
    t[0] = (((C >> 1) & 1u) << 1) | ((C & 1u) & ~((C >> 1) & 1u));
  }
  return t[k];
}

// Quint k (0..2) of three packed into seven bits.
uint ise_quint(uint Q, uint k) {
  uint q[3];
  if (((Q >> 1) & 3u) == 3u && ((Q >> 5) & 3u) == 0u) {
    uint q0 = Q & 1u;
    q[2] = (q0 << 2) | ((((Q >> 4) & 1u) & ~q0 & 1u) << 1) | (((Q >> 3) & 1u) & ~q0 & 1u);
    q[1] = 4u;
    q[0] = 4u;
    return q[k];
  }
  uint C;
  if (((Q >> 1) & 3u) == 3u) {
    q[2] = 4u;
    C = (((Q >> 3) & 3u) << 3) | ((~(Q >> 5) & 3u) << 1) | (Q & 1u);
  } else {
    q[2] = (Q >> 5) & 3u;
    C = Q & 31u;
  }
  if ((C & 7u) == 5u) {
    q[1] = 4u;
    q[0] = (C >> 3) & 3u;
  } else {
    q[1] = (C >> 3) & 3u;
    q[0] = C & 7u;
  }
  return q[k];
}

// Value i of a sequence of range r that starts at bit start of q and ends before bit end. Trits
// come in groups of five values (5n + 8 bits: each value's n low bits followed by 2, 2, 1, 2 and
// 1 bits of the packed trits), quints in groups of three (3n + 7 bits: 3, 2, 2).
uint ise_value(uvec4 q, uint start, uint end, uint r, uint i) {
  uint n = ISE_BITS[r], kind = ISE_KIND[r];
  if (kind == 0u) return ise_bits_at(q, start + i * n, n, end);
  if (kind == 1u) {
    uint g = start + (i / 5u) * (5u * n + 8u), k = i % 5u;
    uint T = ise_bits_at(q, g + n, 2u, end);
    T |= ise_bits_at(q, g + 2u * n + 2u, 2u, end) << 2;
    T |= ise_bits_at(q, g + 3u * n + 4u, 1u, end) << 4;
    T |= ise_bits_at(q, g + 4u * n + 5u, 2u, end) << 5;
    T |= ise_bits_at(q, g + 5u * n + 7u, 1u, end) << 7;
    const uint before[5] = uint[5](0, 2, 4, 5, 7);
    uint m = ise_bits_at(q, g + k * n + before[k], n, end);
    return (ise_trit(T, k) << n) | m;
  }
  uint g = start + (i / 3u) * (3u * n + 7u), k = i % 3u;
  uint Q = ise_bits_at(q, g + n, 3u, end);
  Q |= ise_bits_at(q, g + 2u * n + 3u, 2u, end) << 3;
  Q |= ise_bits_at(q, g + 3u * n + 5u, 2u, end) << 5;
  const uint before[3] = uint[3](0, 3, 5);
  uint m = ise_bits_at(q, g + k * n + before[k], n, end);
  return (ise_quint(Q, k) << n) | m;
}
