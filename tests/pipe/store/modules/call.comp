#version 450
// An image handed to a function: the callee's parameter keeps the float image type.
layout(local_size_x = 1) in;
layout(set = 0, binding = 1) uniform writeonly image2D dst;
void put(writeonly image2D img, vec4 v) { imageStore(img, ivec2(0), v); }
void main() {
  put(dst, vec4(1.0, 2.0, 3.0, 4.0));
}
