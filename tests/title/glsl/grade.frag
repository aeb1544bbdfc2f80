#version 450
// Colour grading with two words of constant bank 1 that can be fixed when the pipeline is made:
// word k has a "fixed" flag (SpecId 2k) and its value (SpecId 2k + 1).
layout(constant_id = 0) const bool k0_fixed = false;
layout(constant_id = 1) const uint k0_value = 0u;
layout(constant_id = 2) const bool k1_fixed = false;
layout(constant_id = 3) const uint k1_value = 0u;
layout(location = 0) in vec4 v_colour;
layout(set = 0, binding = 1) uniform Bank1 {
  uvec4 words[4];
} bank1;
layout(location = 0) out vec4 o_colour;
void main() {
  uint gain = k0_fixed ? k0_value : bank1.words[0].x;
  uint lift = k1_fixed ? k1_value : bank1.words[1].z;
  o_colour = v_colour * uintBitsToFloat(gain) + uintBitsToFloat(lift);
}
