#version 450
// A depth comparison on a texture: an integer form of it cannot compare.
layout(local_size_x = 1) in;
layout(set = 0, binding = 1) uniform sampler2DShadow depth;
layout(set = 0, binding = 2, std430) buffer Out { vec4 v[]; };
void main() {
  v[0] = vec4(texture(depth, vec3(0.5, 0.5, 0.25)));
}
