#version 450
layout(location = 0) in vec4 a;
layout(location = 1) in vec3 b;
layout(location = 2) in vec2 c;
layout(location = 3) in float d;
layout(location = 5) in vec4 arr[2];
layout(location = 0) out vec4 o;
void main() {
  gl_Position = a + vec4(b, d);
  o = vec4(c, b.y, arr[1].x);
}
