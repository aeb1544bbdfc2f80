#version 450
// One resource of each descriptor kind, for the layout coverage check.
layout(location = 0) in vec4 uv;
layout(location = 0) out vec4 o;
layout(set = 0, binding = 1) uniform U { vec4 tint; };
layout(set = 0, binding = 2) readonly buffer S { vec4 v[]; };
layout(set = 0, binding = 3) uniform sampler2D pics[4];
layout(set = 0, binding = 4) uniform texture2D sep;
layout(set = 0, binding = 5) uniform sampler smp;
layout(set = 0, binding = 6, rgba8) uniform readonly image2D img;
layout(set = 0, binding = 7) uniform samplerBuffer tb;
layout(set = 0, binding = 8, r32ui) uniform readonly uimageBuffer ib;
void main() {
  o = tint + v[0] + texture(pics[2], uv.xy) + texture(sampler2D(sep, smp), uv.zw) +
      imageLoad(img, ivec2(uv.xy)) + texelFetch(tb, 3) + vec4(imageLoad(ib, 5));
}
