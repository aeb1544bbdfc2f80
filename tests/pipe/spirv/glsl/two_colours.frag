#version 450
// Two colour outputs and resources at bindings 0 to 2 of set 0.
layout(set = 0, binding = 0) uniform Bank { vec4 tint; } bank;
layout(set = 0, binding = 1) uniform sampler2D tex;
layout(set = 0, binding = 2) uniform Extra { vec4 bias; } extra;
layout(location = 0) in vec2 uv;
layout(location = 0) out vec4 colour0;
layout(location = 1) out vec4 colour1;
void main() {
  colour0 = texture(tex, uv) * bank.tint;
  colour1 = colour0 + extra.bias;
}
