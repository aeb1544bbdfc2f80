#version 450
#extension GL_ARB_fragment_shader_interlock : require
// Uses the interlock: nothing of it may go.
layout(pixel_interlock_ordered) in;
layout(set = 0, binding = 1, r32ui) uniform coherent uimage2D counts;
layout(location = 0) out vec4 colour0;
void main() {
  beginInvocationInterlockARB();
  imageStore(counts, ivec2(gl_FragCoord.xy), imageLoad(counts, ivec2(gl_FragCoord.xy)) + 1u);
  endInvocationInterlockARB();
  colour0 = vec4(1.0);
}
