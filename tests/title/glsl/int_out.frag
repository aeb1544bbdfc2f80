#version 450
// Writes an object id (unsigned target 0) and a signed motion vector (target 1) as raw bits in
// float outputs.
layout(location = 0) in vec4 v_colour;
layout(set = 0, binding = 1) uniform Object {
  uvec4 id;
  ivec4 motion;
} obj;
layout(location = 0) out vec4 o_id;
layout(location = 1) out vec4 o_motion;
void main() {
  o_id = uintBitsToFloat(obj.id + uvec4(v_colour * 4.0));
  o_motion = intBitsToFloat(obj.motion - ivec4(v_colour * 2.0));
}
