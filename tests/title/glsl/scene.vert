#version 450
// The scene's vertex stage: a transformed position, a tinted colour and texture coordinates.
layout(location = 0) in vec3 a_pos;
layout(location = 1) in vec4 a_colour;
layout(location = 2) in vec2 a_uv;
layout(set = 0, binding = 1) uniform Camera {
  mat4 view_proj;
  vec4 tint;
} cam;
layout(location = 0) out vec4 v_colour;
layout(location = 1) out vec2 v_uv;
void main() {
  gl_Position = cam.view_proj * vec4(a_pos, 1.0);
  v_colour = a_colour * cam.tint;
  v_uv = a_uv;
}
