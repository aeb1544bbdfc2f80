#version 450
// Brightness, contrast, saturation and gamma over a crop of the game's picture; one invocation per
// output texel.
layout(local_size_x = 8, local_size_y = 8, local_size_z = 1) in;

layout(set = 0, binding = 0) uniform sampler2D src;
layout(set = 0, binding = 1, rgba16f) uniform writeonly image2D dst;

layout(push_constant) uniform Push {
  ivec2 offset;  // the crop's corner in src
  ivec2 size;    // the crop's size, the output's size
  vec4 adj;      // brightness, contrast, saturation, gamma
} p;

void main() {
  ivec2 xy = ivec2(gl_GlobalInvocationID.xy);
  if (xy.x >= p.size.x || xy.y >= p.size.y) return;
  vec3 c = texelFetch(src, p.offset + xy, 0).rgb;
  c = (c + p.adj.x - 0.5) * p.adj.y + 0.5;
  float luma = dot(c, vec3(0.2126, 0.7152, 0.0722));
  c = mix(vec3(luma), c, p.adj.z);
  c = max(c, vec3(0.0));
  c = pow(c, vec3(p.adj.w));
  imageStore(dst, xy, vec4(clamp(c, 0.0, 1.0), 1.0));
}
