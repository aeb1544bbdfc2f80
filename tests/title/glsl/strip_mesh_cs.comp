#version 450
#extension GL_EXT_buffer_reference : require
#extension GL_EXT_shader_explicit_arithmetic_types_int64 : require
// The mesh stage of strip.mesh run as compute: mesh group m writes its 32 vertices of 17 vec4
// (272 bytes: the position, then the outputs at locations 0 to 15) from vertex 32 m on, and its 64
// triangles of three 32-bit indices (768 bytes, unused ones degenerate). With a task stage,
// map[m] = g << 5 | j names task group g's j-th launch.
layout(local_size_x = 32) in;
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
layout(set = 0, binding = 1) uniform Geo {
  mat4 view_proj;
  vec4 spacing;
} geo;
void main() {
  uint m = gl_WorkGroupID.x;
  uint i = gl_LocalInvocationID.x;
  uint meshlet = m;
  if (scratch.has_task != 0u) {
    uint e = Words(scratch.map).w[m];
    meshlet = Words(scratch.task + uint64_t(e >> 5) * 4100ul).w[e & 31u];
  }
  vec2 at = vec2(float(i >> 1), float(i & 1u)) * geo.spacing.xy + vec2(float(meshlet) * geo.spacing.z, 0.0);
  Vertex v = Vertex(scratch.vertices + uint64_t(m * 32u + i) * 272ul);
  v.slot[0] = geo.view_proj * vec4(at, 0.0, 1.0);
  v.slot[1] = vec4(float(meshlet & 7u) / 7.0, float(i) / 31.0, 0.5, 1.0);
  for (int k = 2; k < 17; ++k) v.slot[k] = vec4(0.0);
  Words tri = Words(scratch.triangles + uint64_t(m) * 768ul);
  for (uint t = i; t < 64u; t += 32u) {
    uint base = m * 32u + (t < 30u ? t : 0u);
    uint step = t < 30u ? 1u : 0u;
    tri.w[3u * t] = base;
    tri.w[3u * t + 1u] = base + step;
    tri.w[3u * t + 2u] = base + 2u * step;
  }
}
