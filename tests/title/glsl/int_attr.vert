#version 450
// Integer vertex data travels as raw bits in float inputs: bone indices (signed) at location 1 and
// flags (unsigned) at location 2.
layout(location = 0) in vec4 a_pos;
layout(location = 1) in vec4 a_bone;
layout(location = 2) in vec4 a_flags;
layout(set = 0, binding = 3) readonly buffer Bones {
  vec4 offset[];
} bones;
layout(location = 0) out vec4 v_colour;
void main() {
  ivec4 bone = floatBitsToInt(a_bone);
  uvec4 flags = floatBitsToUint(a_flags);
  gl_Position = a_pos + bones.offset[bone.x] * float(bone.y);
  v_colour = vec4(flags & 0xFFu) / 255.0;
}
