// The rectangles of the task and mesh draw: rectangle i at rect[i] (x, y, width, height in pixels)
// in colour colour[i], on a target of size.xy pixels.
layout(set = 0, binding = 4) uniform Rects {
  ivec4 rect[2];
  vec4 colour[2];
  ivec4 size;
} rects;

vec2 rects_corner(uint i, uint v) {
  vec2 corner = vec2(float(v & 1u), float((v >> 1) & 1u));
  return vec2(rects.rect[i].xy) + corner * vec2(rects.rect[i].zw);
}
