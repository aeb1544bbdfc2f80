#version 450
// Writes ids into an unsigned integer image (binding 3) and deltas into a signed one (binding 4),
// as raw bits through float images.
layout(local_size_x = 8, local_size_y = 8) in;
layout(set = 0, binding = 1) uniform Params {
  vec4 scale;
} params;
layout(set = 0, binding = 2) readonly buffer Src {
  vec4 texels[];
} src;
layout(set = 0, binding = 3) uniform writeonly image2D u_ids;
layout(set = 0, binding = 4) uniform writeonly image2D u_deltas;
void main() {
  ivec2 p = ivec2(gl_GlobalInvocationID.xy);
  vec4 t = src.texels[p.y * 64 + p.x] * params.scale;
  imageStore(u_ids, p, uintBitsToFloat(uvec4(t)));
  imageStore(u_deltas, p, intBitsToFloat(ivec4(t) - ivec4(8)));
}
