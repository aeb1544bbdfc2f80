#version 450
layout(local_size_x = 64) in;
layout(set = 0, binding = 1, std430) buffer Out { uint data[]; };
layout(set = 0, binding = 2, r32ui) uniform uimage2D marks;
void main() {
  uint i = gl_GlobalInvocationID.x;
  data[i] = i;
  imageStore(marks, ivec2(i, 0), uvec4(i));
}
