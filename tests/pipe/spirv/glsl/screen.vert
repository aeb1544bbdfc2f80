#version 450
// One triangle over the whole target; ramp runs from 0 to 1 across the target from left to right.
layout(location = 0) out vec4 ramp;
void main() {
  vec2 p = vec2((gl_VertexIndex << 1) & 2, gl_VertexIndex & 2);
  gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);
  ramp = vec4(p, 0.0, 1.0);
}
