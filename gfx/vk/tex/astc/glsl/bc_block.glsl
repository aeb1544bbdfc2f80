// The 4x4 block of an encoder invocation: invocation (x, y, slice) of the region's block grid
// reads its 16 RGBA8 texels, rows of 4 from the top, with coordinates past the region's last
// column and row clamped to them (a partial block repeats its edge texels).

// The block grid: blocks across (pc.bw) and down; false for an invocation outside it.
bool bc_block_inside(uvec3 id) { return id.x < pc.bw && id.y < (pc.height + 3u) / 4u; }

// The 16 texels, channels 0..255.
void bc_block_texels(uvec3 id, out uvec4 px[16]) {
  uint plane = pc.in_base + id.z * pc.width * pc.height;
  for (uint i = 0u; i < 16u; i++) {
    uint x = min(id.x * 4u + (i & 3u), pc.width - 1u), y = min(id.y * 4u + (i >> 2), pc.height - 1u);
    uint w = texels[plane + y * pc.width + x];
    px[i] = uvec4(w & 0xFFu, (w >> 8) & 0xFFu, (w >> 16) & 0xFFu, w >> 24);
  }
}

// The index of the block in the output area.
uint bc_block_index(uvec3 id) { return pc.out_base + id.z * pc.bh + id.y * pc.bw + id.x; }
