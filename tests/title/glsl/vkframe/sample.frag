#version 450
// A texture sampled at the rectangle's coordinate (the sampler is nearest: one texel per pixel
// block, never a blend).
layout(set = 0, binding = 1) uniform sampler2D u_tex;
layout(location = 0) in vec2 v_uv;
layout(location = 0) out vec4 o_colour;
void main() {
  o_colour = texture(u_tex, v_uv);
}
