#version 450
#extension GL_GOOGLE_include_directive : require
// Writes the 4 x 4 x 4 storage volume: texel (x, y, z) is (60x + 10, 60y + 10, 60z + 10, a) with
// a from the uniform buffer the CPU writes every frame ((16k) mod 256 in frame k), so a stale
// volume shows in its alpha.
#include "frame_common.glsl"
layout(local_size_x = 4, local_size_y = 4, local_size_z = 4) in;
layout(set = 0, binding = 2, std140) uniform Frame {
  ivec4 frame;  // x: the alpha of this frame
} u_frame;
layout(set = 0, binding = 3, rgba8) uniform writeonly image3D u_vol;
void main() {
  ivec3 p = ivec3(gl_GlobalInvocationID);
  ivec4 c = ivec4(60 * p.x + 10, 60 * p.y + 10, 60 * p.z + 10, u_frame.frame.x & 255);
  imageStore(u_vol, p, vec4(c) / 255.0);
}
