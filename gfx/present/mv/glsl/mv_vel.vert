#version 450
// One vertex of a paired object: its clip position in this frame (buffer 0) and in the previous
// frame (buffer 1), read at the pushed first entries.
layout(std430, binding = 0) readonly buffer Cur { vec4 cur[]; };
layout(std430, binding = 1) readonly buffer Prev { vec4 prev[]; };
layout(push_constant) uniform Push {
  uint first_cur, first_prev;
  float w, h, near_z, far_z;
} pc;
layout(location = 0) out vec4 c_out;
layout(location = 1) out vec4 p_out;

void main() {
  vec4 c = cur[pc.first_cur + uint(gl_VertexIndex)];
  vec4 p = prev[pc.first_prev + uint(gl_VertexIndex)];
  c_out = c;
  p_out = p;
  gl_Position = c;
}
