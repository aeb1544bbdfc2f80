#version 450
// A triangle from the vertex index alone, one colour per corner.
layout(location = 0) out vec4 colour;
void main() {
  vec2 p[3] = vec2[](vec2(-0.75, -0.75), vec2(0.75, -0.5), vec2(-0.25, 0.8));
  vec4 c[3] = vec4[](vec4(1, 0, 0, 1), vec4(0, 1, 0, 0.5), vec4(0, 0, 1, 1));
  gl_Position = vec4(p[gl_VertexIndex], 0.5, 1.0);
  colour = c[gl_VertexIndex];
}
