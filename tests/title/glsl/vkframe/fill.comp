#version 450
#extension GL_GOOGLE_include_directive : require
// Writes the 16 x 16 storage image that a later draw samples: texel (x, y) of frame k is
// (16x + 8, 16y + 8, (40k + 4x + 4y) mod 256, 255), so a stale image shows.
#include "frame_common.glsl"
layout(local_size_x = 8, local_size_y = 8) in;
FRAME_PUSH Fill {
  ivec4 frame;  // x: the frame number
} pc;
layout(set = 0, binding = 3, rgba8) uniform writeonly image2D u_img;
void main() {
  ivec2 p = ivec2(gl_GlobalInvocationID.xy);
  ivec4 c = ivec4(16 * p.x + 8, 16 * p.y + 8, (40 * pc.frame.x + 4 * p.x + 4 * p.y) & 255, 255);
  imageStore(u_img, p, vec4(c) / 255.0);
}
