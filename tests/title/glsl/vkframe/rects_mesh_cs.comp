#version 450
#extension GL_EXT_buffer_reference : require
#extension GL_EXT_shader_explicit_arithmetic_types_int64 : require
#extension GL_GOOGLE_include_directive : require
// The mesh stage of rects.mesh run as compute: mesh group m (the j-th launch of its task group,
// map[m] = g << 5 | j) draws rectangle j: its 4 vertices of 17 vec4 (272 bytes: the position, then
// the output at location 0, the rest zero) from vertex 32 m on, and its 2 triangles of three 32-bit
// indices among the group's 64 (768 bytes; the unused ones degenerate).
#include "frame_common.glsl"
#include "rects.glsl"
layout(local_size_x = 4) in;
layout(buffer_reference, std430, buffer_reference_align = 4) buffer Words {
  uint w[];
};
layout(buffer_reference, std430, buffer_reference_align = 16) buffer Vertex {
  vec4 slot[17];
};
layout(push_constant) uniform Scratch {
  uint64_t task;
  uint64_t vertices;
  uint64_t triangles;
  uint64_t map;
  uint has_task;
  uint zero;
} scratch;
void main() {
  uint m = gl_WorkGroupID.x;
  uint v = gl_LocalInvocationID.x;
  uint i = m;
  if (scratch.has_task != 0u) i = Words(scratch.map).w[m] & 31u;
  Vertex out_v = Vertex(scratch.vertices + uint64_t(m * 32u + v) * 272ul);
  out_v.slot[0] = frame_clip(rects_corner(i, v), vec2(rects.size.xy));
  out_v.slot[1] = rects.colour[i];
  for (int k = 2; k < 17; ++k) out_v.slot[k] = vec4(0.0);
  Words tri = Words(scratch.triangles + uint64_t(m) * 768ul);
  for (uint t = v; t < 64u; t += 4u) {
    uint base = m * 32u + (t < 2u ? t : 0u);
    uint step = t < 2u ? 1u : 0u;
    tri.w[3u * t] = base;
    tri.w[3u * t + 1u] = base + step;
    tri.w[3u * t + 2u] = base + 2u * step;
  }
}
