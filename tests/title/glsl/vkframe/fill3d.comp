#version 450
#extension GL_GOOGLE_include_directive : require
// Writes the 4 x 4 x 4 storage volume: texel (x, y, z) of frame k is
// (60x + 10, 60y + 10, 60z + 10, (k * 16) mod 256), so a stale volume shows in its alpha.
#include "frame_common.glsl"
layout(local_size_x = 4, local_size_y = 4, local_size_z = 4) in;
FRAME_PUSH Fill3d {
  ivec4 frame;  // x: the frame number
} pc;
layout(set = 0, binding = 3, rgba8) uniform writeonly image3D u_vol;
void main() {
  ivec3 p = ivec3(gl_GlobalInvocationID);
  ivec4 c = ivec4(60 * p.x + 10, 60 * p.y + 10, 60 * p.z + 10, (16 * pc.frame.x) & 255);
  imageStore(u_vol, p, vec4(c) / 255.0);
}
