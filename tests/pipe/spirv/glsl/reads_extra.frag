#version 450
// Reads location 3, which no vertex shader of these tests writes.
layout(location = 3) in vec4 extra;
layout(location = 0) out vec4 colour;
void main() { colour = extra + vec4(0.0, 0.0, 1.0, 1.0); }
