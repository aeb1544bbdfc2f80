#version 450
// One level of the luma pyramid: each output texel is the mean of the f x f input texels it
// covers (clamped to the input's last texel); a sample is the picture's luma or, further down the
// pyramid, the red component of the level above.
layout(local_size_x = 8, local_size_y = 8) in;
layout(binding = 0) uniform sampler2D a;
layout(binding = 3, r16f) uniform writeonly image2D o;
layout(push_constant) uniform Push {
  int luma;
  int f;
  int pad0;
  int pad1;
} pc;

void main() {
  ivec2 g = ivec2(gl_GlobalInvocationID.xy);
  ivec2 os = imageSize(o);
  if (g.x >= os.x || g.y >= os.y) return;
  ivec2 last = textureSize(a, 0) - ivec2(1);
  float s = 0.0;
  for (int j = 0; j < pc.f; ++j) {
    for (int i = 0; i < pc.f; ++i) {
      vec4 t = texelFetch(a, clamp(g * pc.f + ivec2(i, j), ivec2(0), last), 0);
      s += pc.luma != 0 ? dot(t.rgb, vec3(0.299, 0.587, 0.114)) : t.r;
    }
  }
  imageStore(o, g, vec4(s / float(pc.f * pc.f)));
}
