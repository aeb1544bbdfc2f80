#version 450
// Motion vectors and the bias mask of one frame: every render pixel's motion towards the previous
// frame (object motion where the velocity image has it, else the camera's reprojection), taken
// from the nearest surface around the pixel, and a mask of pixels whose history cannot be trusted.
layout(local_size_x = 8, local_size_y = 8) in;

layout(binding = 0) uniform sampler2D depth_tex;
layout(binding = 1) uniform sampler2D vel_tex;
layout(binding = 2) uniform writeonly image2D mv_out;  // R16G16_SFLOAT, written without a format
layout(binding = 3) uniform sampler2D cur_pic;
layout(binding = 4) uniform sampler2D prev_pic;
layout(binding = 5) uniform writeonly image2D bias_out;  // R16_SFLOAT
layout(binding = 6) uniform sampler2D scene_cur;
layout(binding = 7) uniform sampler2D scene_prev;

layout(push_constant) uniform Push {
  mat4 m;  // this frame's clip space to the previous frame's
  vec2 size;
  vec2 jd;  // jitter of this frame minus the previous frame's, in pixels
  float has_prev;
  float has_scene;
} pc;

float luma(vec3 c) { return sqrt(max(dot(c, vec3(0.2126, 0.7152, 0.0722)), 0.0)); }
float scene_luma(vec3 c) {
  vec3 x = max(c, vec3(0.0));
  return luma(x / (x + vec3(1.0)));
}

ivec2 clamp_px(ivec2 q) { return clamp(q, ivec2(0), ivec2(pc.size) - ivec2(1)); }
float depth_at(ivec2 q) { return texelFetch(depth_tex, clamp_px(q), 0).r; }

vec2 motion_at(ivec2 q) {
  q = clamp_px(q);
  vec4 v = texelFetch(vel_tex, q, 0);
  if (v.w > 0.5) return pc.jd - v.xy;
  vec2 uv = (vec2(q) + 0.5) / pc.size;
  float z = depth_at(q);
  vec4 c = pc.m * vec4(2.0 * uv.x - 1.0, 1.0 - 2.0 * uv.y, 2.0 * z - 1.0, 1.0);
  return vec2(c.x / c.w * 0.5 + 0.5 - uv.x, 0.5 - c.y / c.w * 0.5 - uv.y) * pc.size;
}

void main() {
  ivec2 p = ivec2(gl_GlobalInvocationID.xy);
  if (p.x >= int(pc.size.x) || p.y >= int(pc.size.y)) return;
  vec2 uv = (vec2(p) + 0.5) / pc.size;
  float dmin = depth_at(p);
  vec2 mv = motion_at(p);
  for (int dy = -1; dy <= 1; dy++)
    for (int dx = -1; dx <= 1; dx++) {
      if (dx == 0 && dy == 0) continue;
      float d = depth_at(p + ivec2(dx, dy));
      if (d + 0.003 < dmin) {
        dmin = d;
        mv = motion_at(p + ivec2(dx, dy));
      }
    }
  vec2 prev = uv + (mv - pc.jd) / pc.size;
  float b;
  if (pc.has_prev > 0.5 && (any(lessThan(prev, vec2(0.0))) || any(greaterThan(prev, vec2(1.0))))) {
    b = 1.0;
  } else if (pc.has_prev <= 0.5) {
    b = 0.0;
  } else {
    float lc = luma(texture(cur_pic, uv).rgb);
    float lp = luma(texture(prev_pic, prev).rgb);
    float diff = abs(lc - lp);
    bool object = texelFetch(vel_tex, p, 0).w > 0.5;
    float b1;
    if (!object) {
      float sc = lc, sp = lp;
      if (pc.has_scene > 0.5) {
        sc = scene_luma(texture(scene_cur, uv).rgb);
        sp = scene_luma(texture(scene_prev, prev).rgb);
      }
      b1 = (sp - sc > 0.1 && sc < 0.42) ? 1.0 : 0.0;
      float d0 = depth_at(p), dmax = 0.0, nmax = d0;
      for (int dy = -1; dy <= 1; dy++)
        for (int dx = -1; dx <= 1; dx++) {
          float d = depth_at(p + ivec2(dx, dy));
          dmax = max(dmax, abs(d - d0));
          nmax = max(nmax, d);
        }
      if (dmax > 0.1 && nmax - d0 > 0.08) {
        float edge = 0.0;
        for (int dy = -1; dy <= 1; dy++)
          for (int dx = -1; dx <= 1; dx++) {
            vec2 q = (vec2(clamp_px(p + ivec2(dx, dy))) + 0.5) / pc.size;
            if (abs(luma(texture(cur_pic, q).rgb) - lc) > 0.16) edge = 1.0;
          }
        b1 = max(b1, edge);
      }
    } else {
      b1 = diff > 0.08 ? 1.0 : 0.0;
    }
    if (pc.has_scene > 0.5) {
      float h = scene_luma(texture(scene_cur, uv).rgb);
      b = abs(lc - h) / (max(lc, h) + 0.08) > 0.1 ? 1.0 : b1;
    } else {
      b = diff > 0.025 ? 1.0 : b1;
    }
  }
  imageStore(mv_out, p, vec4(b > 0.5 ? vec2(0.0) : mv, 0.0, 0.0));
  imageStore(bias_out, p, vec4(clamp(b, 0.0, 1.0)));
}
