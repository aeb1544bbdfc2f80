#version 450
// Where the object is the visible surface, its motion in pixels from the previous frame to this
// one (y down), with 1 in the fourth channel marking an object pixel.
layout(binding = 2) uniform sampler2D scene_depth;
layout(push_constant) uniform Push {
  uint first_cur, first_prev;
  float w, h, near_z, far_z;
} pc;
layout(location = 0) in vec4 c;
layout(location = 1) in vec4 p;
layout(location = 0) out vec4 o;

float linear_depth(float d) {
  float n = pc.near_z, f = pc.far_z;
  return 2.0 * n * f / (f + n - (2.0 * d - 1.0) * (f - n));
}

void main() {
  float own = linear_depth(gl_FragCoord.z);
  float scene = linear_depth(texelFetch(scene_depth, ivec2(gl_FragCoord.xy), 0).r);
  if (abs(own - scene) > max(0.02, 0.002 * scene)) discard;
  o = vec4((c.x / c.w - p.x / p.w) * 0.5 * pc.w, (p.y / p.w - c.y / c.w) * 0.5 * pc.h, 0.0, 1.0);
}
