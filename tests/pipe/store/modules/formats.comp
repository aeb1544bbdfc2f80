#version 450
// Float storage images with a format each, read and written: an integer variant must give each
// the integer format of the same channels.
layout(local_size_x = 1) in;
layout(set = 0, binding = 1, rgba32f) uniform image2D a;
layout(set = 0, binding = 2, rgba16f) uniform image2D b;
layout(set = 0, binding = 3, r32f) uniform image2D c;
layout(set = 0, binding = 4, rgba8) uniform image2D d;
layout(set = 0, binding = 5, rg16) uniform image2D e;
void main() {
  ivec2 p = ivec2(gl_GlobalInvocationID.xy);
  imageStore(a, p, imageLoad(a, p) + imageLoad(b, p));
  imageStore(b, p, imageLoad(c, p));
  imageStore(c, p, imageLoad(d, p));
  imageStore(d, p, imageLoad(e, p));
  imageStore(e, p, imageLoad(a, p));
}
