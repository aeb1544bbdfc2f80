#version 450
// The 8-bit sRGB menu (premultiplied alpha) in the HDR10 encoding at paper-white brightness; the
// blend state puts it over the picture.
layout(set = 0, binding = 0) uniform sampler2D menu;
layout(push_constant) uniform Push {
  float white;  // paper white in nits
} p;
layout(location = 0) out vec4 o;

vec3 srgb_to_linear(vec3 c) {
  return mix(pow((c + 0.055) / 1.055, vec3(2.4)), c / 12.92, lessThanEqual(c, vec3(0.04045)));
}

// SMPTE ST 2084 from linear light (1 = 10000 nits) to a code value in 0..1.
vec3 pq(vec3 l) {
  const float m1 = 2610.0 / 16384.0, m2 = 2523.0 / 4096.0 * 128.0;
  const float c1 = 3424.0 / 4096.0, c2 = 2413.0 / 4096.0 * 32.0, c3 = 2392.0 / 4096.0 * 32.0;
  vec3 y = pow(l, vec3(m1));
  return pow((c1 + c2 * y) / (1.0 + c3 * y), vec3(m2));
}

void main() {
  vec4 t = texelFetch(menu, ivec2(gl_FragCoord.xy), 0);
  if (t.a <= 0.0) discard;
  vec3 rgb = clamp(t.rgb / t.a, 0.0, 1.0);
  // BT.709 to BT.2020 primaries (columns).
  const mat3 to2020 = mat3(0.6274, 0.0691, 0.0164, 0.3293, 0.9195, 0.0880, 0.0433, 0.0114, 0.8956);
  vec3 c = max(to2020 * srgb_to_linear(rgb), vec3(0.0));
  c = clamp(c * p.white * (1.0 / 10000.0), 0.0, 1.0);
  o = vec4(pq(c), t.a);
}
