#version 450
// One picture in between: per pixel the best of up to eleven candidate vectors (the filtered
// flow, the nine flow texels around, none) by how well the two pictures agree along it, blended
// towards the nearer picture where no candidate agrees; a mask keeps marked pixels unmoved.
layout(local_size_x = 8, local_size_y = 8) in;
layout(binding = 0) uniform sampler2D a;  // previous picture
layout(binding = 1) uniform sampler2D b;  // current picture
layout(binding = 2) uniform sampler2D c;  // flow, full-picture pixels
layout(binding = 3, rgba8) uniform writeonly image2D o;
layout(binding = 4) uniform sampler2D m;  // mask (red)
layout(push_constant) uniform Push {
  float t;
  float inv_fw;  // 1 / (16 grid width)
  float inv_fh;  // 1 / (16 grid height)
  float mask_on;
} pc;

void main() {
  ivec2 g = ivec2(gl_GlobalInvocationID.xy);
  ivec2 os = imageSize(o);
  if (g.x >= os.x || g.y >= os.y) return;
  vec2 s = vec2(os);
  vec2 q = vec2(g) + vec2(0.5);
  vec2 cand[11];
  cand[0] = textureLod(c, q * vec2(pc.inv_fw, pc.inv_fh), 0.0).xy;
  ivec2 lc = textureSize(c, 0) - ivec2(1);
  ivec2 ft = ivec2(q) / 16;
  for (int j = 0; j < 3; ++j)
    for (int i = 0; i < 3; ++i)
      cand[1 + j * 3 + i] = texelFetch(c, clamp(ft + ivec2(i - 1, j - 1), ivec2(0), lc), 0).xy;
  cand[10] = vec2(0.0);

  float best = 3.0e38;
  vec3 ba = vec3(0.0), bb = vec3(0.0);
  for (int k = 0; k < 11; ++k) {
    vec2 v = cand[k];
    vec3 ca = textureLod(a, (q - pc.t * v) / s, 0.0).rgb;
    vec3 cb = textureLod(b, (q + (1.0 - pc.t) * v) / s, 0.0).rgb;
    vec3 dd = abs(ca - cb);
    float cst = max(dd.r, max(dd.g, dd.b)) + (k > 0 ? 0.01 : 0.0);
    if (cst < best) {
      best = cst;
      ba = ca;
      bb = cb;
    }
  }
  float w = 1.0 - smoothstep(0.08, 0.25, best);
  vec3 near = pc.t < 0.5 ? ba : bb;
  vec3 col = mix(near, mix(ba, bb, pc.t), w);
  if (pc.mask_on != 0.0) {
    float mk = smoothstep(0.85, 0.95, textureLod(m, q / s, 0.0).r);
    vec3 still = pc.t < 0.5 ? textureLod(a, q / s, 0.0).rgb : textureLod(b, q / s, 0.0).rgb;
    col = mix(col, still, mk);
  }
  imageStore(o, g, vec4(col, 1.0));
}
