#version 450
layout(local_size_x = 1) in;
layout(set = 0, binding = 1) uniform sampler2D tex;
layout(set = 0, binding = 2) uniform texture2D sep;
layout(set = 0, binding = 3) uniform sampler smp;
layout(set = 0, binding = 4) uniform writeonly image2D dst;
layout(set = 0, binding = 5) uniform usampler2D already;
void main() {
  vec4 a = texelFetch(tex, ivec2(0), 0);
  vec4 b = texture(sampler2D(sep, smp), vec2(0.5));
  vec4 c = texture(tex, vec2(0.25));
  uvec4 d = texelFetch(already, ivec2(1), 0);
  imageStore(dst, ivec2(0), a + b + c + vec4(d));
}
