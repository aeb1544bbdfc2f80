#version 450
// A colour and a second blend source (location 1), for blending with both sources.
layout(location = 0) in vec4 v_colour;
layout(set = 0, binding = 1) uniform Glass {
  vec4 transmit;
} glass;
layout(location = 0) out vec4 o_colour;
layout(location = 1) out vec4 o_blend;
void main() {
  o_colour = v_colour;
  o_blend = vec4(1.0) - v_colour.a * glass.transmit;
}
