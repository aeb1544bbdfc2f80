#version 450
// Location 1 is an input here; the only output is at location 0.
layout(location = 1) in vec4 shade;
layout(location = 0) out vec4 colour0;
void main() { colour0 = shade; }
