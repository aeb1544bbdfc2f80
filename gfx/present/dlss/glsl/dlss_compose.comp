#version 450
// The DLSS compose pass: the upscaled scene in sRGB, the game's own overlay (where the bias mask
// marks it) taken from the game's picture, and for frame generation the HUD-less scene and the HUD
// with its alpha.
layout(local_size_x = 8, local_size_y = 8) in;

layout(set = 0, binding = 0) uniform sampler2D up_tex;
layout(set = 0, binding = 1) uniform sampler2D game_tex;
layout(set = 0, binding = 2, rgba8) uniform writeonly image2D comp_img;
layout(set = 0, binding = 3) uniform sampler2D bias_tex;
layout(set = 0, binding = 4) uniform sampler2D hudless_tex;
layout(set = 0, binding = 5) uniform sampler2D copy_tex;
layout(set = 0, binding = 6, rgba8) uniform writeonly image2D hudless_img;
layout(set = 0, binding = 7, rgba8) uniform writeonly image2D ui_img;

layout(push_constant) uniform Pc {
  float cx, cy, cw, ch, pw, ph, ow, oh, mask, fg;
} pc;

vec3 srgb(vec3 x) {
  vec3 lo = x * 12.92;
  vec3 hi = 1.055 * pow(x, vec3(1.0 / 2.4)) - 0.055;
  return mix(hi, lo, lessThan(x, vec3(0.0031308)));
}

float cr_weight(float x) {
  x = abs(x);
  if (x < 1.0) return 1.5 * x * x * x - 2.5 * x * x + 1.0;
  if (x < 2.0) return -0.5 * x * x * x + 2.5 * x * x - 4.0 * x + 2.0;
  return 0.0;
}

vec3 tap(ivec2 p, ivec2 size) {
  vec3 x = max(texelFetch(hudless_tex, clamp(p, ivec2(0), size - 1), 0).rgb, vec3(0.0));
  return srgb(x / (x + 1.0));
}

// The HUD-less colour resampled on the copied picture's grid with a 4 x 4 Catmull-Rom filter.
vec3 hudless_at(vec2 uv) {
  ivec2 size = textureSize(copy_tex, 0);
  vec2 f = uv * vec2(size) - 0.5;
  ivec2 base = ivec2(floor(f));
  vec2 t = f - vec2(base);
  vec3 sum = vec3(0.0);
  float wsum = 0.0;
  for (int j = -1; j <= 2; j++)
    for (int i = -1; i <= 2; i++) {
      float w = cr_weight(float(i) - t.x) * cr_weight(float(j) - t.y);
      sum += w * tap(base + ivec2(i, j), size);
      wsum += w;
    }
  return clamp(sum / wsum, 0.0, 1.0);
}

float alpha_of(vec3 S, vec3 H) {
  float best = 0.0;
  for (int c = 0; c < 3; c++) {
    float v = S[c] < H[c] ? (H[c] - S[c]) / max(H[c], 0.0001) : (S[c] - H[c]) / max(1.0 - H[c], 0.0001);
    best = max(best, v);
  }
  return best;
}

void main() {
  ivec2 o = ivec2(gl_GlobalInvocationID.xy);
  if (float(o.x) >= pc.ow || float(o.y) >= pc.oh) return;
  vec2 uv = (vec2(o) + 0.5) / vec2(pc.ow, pc.oh);
  vec3 S = clamp(srgb(max(textureLod(up_tex, uv, 0.0).rgb, vec3(0.0))), 0.0, 1.0);
  float m = textureLod(bias_tex, uv, 0.0).r;
  vec3 G = textureLod(game_tex, (vec2(pc.cx, pc.cy) + uv * vec2(pc.cw, pc.ch)) / vec2(pc.pw, pc.ph), 0.0).rgb;
  vec3 C = mix(S, G, smoothstep(0.35, 0.7, m));
  if (pc.mask > 2.5) C = G;
  else if (pc.mask > 1.5) C = mix(C, vec3(1.0, 0.0, 0.0), 0.75 * m);
  else if (pc.mask > 0.5 && uv.x >= 0.5) C = G;
  imageStore(comp_img, o, vec4(clamp(C, 0.0, 1.0), 1.0));
  if (pc.fg <= 0.5) return;
  vec3 H = hudless_at(uv);
  vec3 dd = abs(S - H);
  float d = max(dd.r, max(dd.g, dd.b));
  float a = d > 0.04 ? 1.0 : smoothstep(0.015, 0.06, d);
  if (m > 0.35 && d > 0.02) a = max(a, 0.95);
  vec3 R = mix(S, H, a);
  vec4 U = vec4(0.0);
  if (a > 0.02) {
    float al = clamp(max(a, alpha_of(S, H)), 0.0, 1.0);
    if (a >= 0.95) al = max(al, 0.92);
    if (al > 0.002) {
      R = mix(S, H, al);
      U = vec4(clamp(S - R * (1.0 - al), vec3(0.0), vec3(al)), al);
    }
  }
  if (m > 0.4 && a < 0.5) {
    float t = smoothstep(0.4, 0.85, m);
    vec3 R2 = mix(R, H, 0.65 * t);
    float a2 = clamp(t * alpha_of(S, R2), 0.0, 1.0);
    if (a2 > U.a) {
      U = vec4(clamp(S - R2 * (1.0 - a2), vec3(0.0), vec3(a2)), a2);
      R = R2;
    }
  }
  imageStore(hudless_img, o, vec4(clamp(R, 0.0, 1.0), 1.0));
  imageStore(ui_img, o, U);
}
