#version 450
#extension GL_GOOGLE_include_directive : require
// Rectangles with their edges on pixel edges, drawn as triangle strips of four vertices: vertex v
// is corner v & 3 of rectangle v >> 2; rectangle r lies at rect.xy + r * step.xy, rect.zw pixels
// wide and high. The texture coordinate runs 0..1 over each rectangle.
#include "frame_common.glsl"
FRAME_PUSH Rect {
  ivec4 rect;  // x, y, width, height in pixels
  ivec4 step;  // offset of the next rectangle (xy), the target's size (zw)
} pc;
layout(location = 0) out vec2 v_uv;
void main() {
  int v = gl_VertexIndex;
  vec2 corner = vec2(float(v & 1), float((v >> 1) & 1));
  vec2 p = vec2(pc.rect.xy + (v >> 2) * pc.step.xy) + corner * vec2(pc.rect.zw);
  gl_Position = frame_clip(p, vec2(pc.step.zw));
  v_uv = corner;
}
