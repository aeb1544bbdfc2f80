#version 450
// White at location 0 and a blend source at location 1.
layout(location = 0) out vec4 colour0;
layout(location = 1) out vec4 colour1;
void main() {
  colour0 = vec4(1.0);
  colour1 = vec4(0.5, 0.25, 1.0, 1.0);
}
