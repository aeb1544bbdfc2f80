#version 450
layout(location = 0) in vec3 pos;
layout(location = 1) in ivec2 ids;
layout(location = 2) in uvec4 bits;
layout(location = 4, component = 1) in float weight;
layout(location = 0) out vec4 colour;
layout(location = 5) flat out int tag;
layout(location = 6) out vec2 pairs[2];
void main() {
  gl_Position = vec4(pos, weight);
  colour = vec4(ids, bits.xy);
  tag = ids.x;
  pairs[0] = pos.xy;
  pairs[1] = pos.yz;
}
