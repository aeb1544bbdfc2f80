#version 450
// One colour from a uniform buffer at a depth of its own (0.25), whatever the rectangle's: a square
// whose depth the depth target keeps.
layout(set = 0, binding = 2) uniform Colour {
  vec4 colour;
} ub;
layout(location = 0) in vec2 v_uv;
layout(location = 0) out vec4 o_colour;
void main() {
  o_colour = ub.colour;
  gl_FragDepth = 0.25;
}
