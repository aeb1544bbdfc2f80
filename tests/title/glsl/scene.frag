#version 450
// The scene's fragment stage. It also reads a fog factor at location 3, which the scene's vertex
// stage never writes: the pipeline adds that output to the vertex stage.
layout(location = 0) in vec4 v_colour;
layout(location = 1) in vec2 v_uv;
layout(location = 3) in vec4 v_fog;
layout(set = 0, binding = 1) uniform Material {
  vec4 fog_colour;
} mat;
layout(set = 0, binding = 2) uniform sampler2D u_albedo;
layout(location = 0) out vec4 o_colour;
void main() {
  vec4 c = texture(u_albedo, v_uv) * v_colour;
  o_colour = mix(c, mat.fog_colour, v_fog.x);
}
