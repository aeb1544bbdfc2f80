#version 450
layout(location = 0) in vec4 colour;
layout(location = 3) flat in uint index;
layout(set = 0, binding = 1) uniform Block { vec4 tint; };
layout(set = 0, binding = 2) uniform sampler2D pic;
layout(location = 0) out vec4 result;
layout(location = 1) out uvec4 ids;
void main() {
  result = texture(pic, colour.xy) * tint;
  ids = uvec4(index);
}
