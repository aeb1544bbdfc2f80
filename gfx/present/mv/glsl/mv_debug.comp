#version 450
// The motion-vector debug view: one of six pictures drawn from the frame's motion inputs, for
// judging the vectors by eye, and (on shot frames) the error and colour sums of the frame.
layout(local_size_x = 8, local_size_y = 8) in;

layout(binding = 0) uniform sampler2D depth_tex;  // the camera's depth target
layout(binding = 1) uniform sampler2D pic;        // the presented picture, through its view's format
layout(binding = 2) uniform sampler2D hist;       // the previous frame's picture (linear filtering)
layout(binding = 3, rgba8) uniform writeonly image2D out_img;
layout(binding = 4, rgba16f) uniform writeonly image2D hist_out;
// Sums in 64 bits: the low words at 0..6, their carries at 8..14 (a 4K picture's luma sums pass
// 2^32 once multiplied by 1000).
layout(binding = 5) buffer Stats { uint s[64]; } st;
layout(binding = 6) uniform sampler2D vel_tex;    // object motion (w > 0.5 where an object was drawn)
layout(binding = 7) uniform sampler2D scene_tex;  // the picture before the HUD

layout(push_constant) uniform Push {
  mat4 m;       // this frame's clip space to the previous frame's
  ivec4 crop;   // x, y, w, h of the picture; the view is w x h
  int view;     // 1 motion, 2 depth, 3 object motion, 4 warped previous picture, 5 error, 6 before the HUD
  int flipy;    // clip-space y points down the picture
  int zmode;    // depth is already clip-space z in [0,1]
  int shot;     // sum the statistics
  int srgb;     // the picture's view decodes sRGB
  int parity;   // 1 on even frames
  vec2 jd;      // this frame's jitter minus the previous frame's, in pixels
} pc;

float luma(vec3 c) { return dot(clamp(c, 0.0, 1.0), vec3(0.2126, 0.7152, 0.0722)); }
vec3 encode(vec3 c) {
  c = clamp(c, 0.0, 1.0);
  return mix(c * 12.92, 1.055 * pow(c, vec3(1.0 / 2.4)) - 0.055, step(vec3(0.0031308), c));
}
vec3 decode(vec3 c) {
  c = clamp(c, 0.0, 1.0);
  return mix(c / 12.92, pow((c + 0.055) / 1.055, vec3(2.4)), step(vec3(0.04045), c));
}
// What the picture's bytes hold: colours sampled through an sRGB view are encoded back.
vec3 stored(vec3 c) { return pc.srgb != 0 ? encode(c) : c; }
uint milli(float x) { return uint(clamp(x, 0.0, 1.0) * 1000.0 + 0.5); }
void add(int i, uint v) {
  uint old = atomicAdd(st.s[i], v);
  if (old + v < old) atomicAdd(st.s[8 + i], 1u);  // this addition wrapped the low word
}

void main() {
  ivec2 p = ivec2(gl_GlobalInvocationID.xy);
  ivec2 size = pc.crop.zw;
  if (p.x >= size.x || p.y >= size.y) return;
  vec2 fs = vec2(size);
  vec2 uv = (vec2(p) + 0.5) / fs;
  vec3 c = textureLod(pic, (vec2(pc.crop.xy) + vec2(p) + 0.5) / vec2(textureSize(pic, 0)), 0.0).rgb;
  float z = textureLod(depth_tex, uv, 0.0).r;
  vec4 v = textureLod(vel_tex, uv, 0.0);
  bool object = v.w > 0.5;
  vec2 mv;
  if (object) {
    mv = pc.jd - v.xy * (fs / vec2(textureSize(vel_tex, 0)));
  } else {
    float ny = pc.flipy != 0 ? 2.0 * uv.y - 1.0 : 1.0 - 2.0 * uv.y;
    vec4 q = pc.m * vec4(2.0 * uv.x - 1.0, ny, pc.zmode != 0 ? z : 2.0 * z - 1.0, 1.0);
    float py = pc.flipy != 0 ? q.y / q.w * 0.5 + 0.5 : 0.5 - q.y / q.w * 0.5;
    mv = vec2(q.x / q.w * 0.5 + 0.5 - uv.x, py - uv.y) * fs;
  }
  vec2 prev = uv + (mv - pc.jd) / fs;
  vec3 h = textureLod(hist, prev, 0.0).rgb;
  vec3 h0 = textureLod(hist, uv, 0.0).rgb;
  float e1 = abs(luma(c) - luma(h)), e0 = abs(luma(c) - luma(h0));

  vec3 o;
  if (pc.view == 1)
    o = vec3(clamp(0.5 + mv / 32.0, 0.0, 1.0), object ? 1.0 : 0.0);
  else if (pc.view == 2)
    o = vec3(z);
  else if (pc.view == 3)
    o = object ? vec3(clamp(0.5 + v.xy / 32.0, 0.0, 1.0), 1.0) : vec3(0.5, 0.5, 0.0);
  else if (pc.view == 4)
    o = stored(h);
  else if (pc.view == 5)
    o = vec3(clamp(e1 * 4.0, 0.0, 1.0), clamp(e0 * 4.0, 0.0, 1.0), 0.0);
  else
    o = clamp(textureLod(scene_tex, uv, 0.0).rgb, 0.0, 1.0);
  imageStore(out_img, p, vec4(o, 1.0));
  imageStore(hist_out, p, vec4(c, 1.0));

  // A scene pixel: something was drawn there (neither depth clear value) and its previous
  // position lies inside the picture.
  bool scene = z > 0.0 && z < 1.0 && all(greaterThanEqual(prev, vec2(0.0))) && all(lessThanEqual(prev, vec2(1.0)));
  if (pc.shot != 0 && scene) {
    vec3 raw = stored(c);
    add(0, milli(e1));
    add(1, milli(e0));
    add(2, 1u);
    add(3, milli(luma(c)));
    add(4, milli(luma(raw)));
    add(5, milli(luma(encode(raw))));
    add(6, milli(luma(decode(raw))));
  }
}
