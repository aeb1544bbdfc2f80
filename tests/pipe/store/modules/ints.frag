#version 450
layout(location = 0) in vec4 v;
layout(location = 0) out vec4 o0;
layout(location = 1) out vec2 o1;
layout(location = 2) out float o2;
layout(location = 3) out uvec4 o3;
void main() {
  o0 = v;
  o0.y = v.x;
  o1 = v.zw;
  o2 = v.w;
  o3 = uvec4(v);
}
