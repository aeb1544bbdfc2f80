#version 450
#extension GL_GOOGLE_include_directive : require
// The task and mesh draw's rectangles the plain way, for a device without mesh shaders: instance i
// draws rectangle i as a triangle strip of four vertices, the same triangles the mesh group makes.
#include "frame_common.glsl"
#include "rects.glsl"
layout(location = 0) out vec4 v_colour;
void main() {
  uint i = uint(gl_InstanceIndex);
  gl_Position = frame_clip(rects_corner(i, uint(gl_VertexIndex)), vec2(rects.size.xy));
  v_colour = rects.colour[i];
}
