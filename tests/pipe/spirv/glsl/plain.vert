#version 450
layout(location = 0) in vec4 pos;
layout(location = 0) out vec4 shade;
void main() {
  gl_Position = pos;
  shade = pos * 0.5;
}
