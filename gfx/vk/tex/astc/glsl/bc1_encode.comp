#version 460
// Placeholder until the real shader lands: writes nothing.
layout(local_size_x = 8, local_size_y = 8) in;
layout(push_constant) uniform Push {
  uint in_base, out_base, width, height, bw, bh, bx, bslice, srgb;
} pc;
layout(set = 0, binding = 0, std430) readonly buffer In { uint words[]; } src;
layout(set = 0, binding = 1, std430) writeonly buffer Out { uint words[]; } dst;
void main() {}
