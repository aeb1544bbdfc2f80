#version 450
// Reads location 0 as integers, where the vertex shaders write floats.
layout(location = 0) flat in ivec4 ramp;
layout(location = 0) out vec4 colour;
void main() { colour = vec4(ramp); }
