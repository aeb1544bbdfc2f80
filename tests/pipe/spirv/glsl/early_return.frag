#version 450
// The entry function returns from two places.
layout(location = 0) in vec4 shade;
layout(location = 0) out vec4 colour0;
void main() {
  colour0 = shade;
  if (shade.x > 0.5) return;
  colour0 = shade * 0.5;
}
