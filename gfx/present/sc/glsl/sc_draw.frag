#version 450
// The picture's crop stretched over the target rectangle with linear filtering, sampled where a
// linear blit would sample it.
layout(set = 0, binding = 0) uniform sampler2D pic;
layout(push_constant) uniform Push {
  vec4 dst;  // x, y, w, h of the rectangle in target pixels
  vec4 src;  // x, y, w, h of the crop in picture texels
} p;
layout(location = 0) out vec4 o;

void main() {
  vec2 t = p.src.xy + (gl_FragCoord.xy - p.dst.xy) * p.src.zw / p.dst.zw;
  o = texture(pic, t / vec2(textureSize(pic, 0)));
}
