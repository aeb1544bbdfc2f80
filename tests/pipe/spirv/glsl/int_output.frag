#version 450
// Colour output 0 is an integer vector: no alpha test is possible.
layout(location = 0) out uvec4 colour0;
void main() { colour0 = uvec4(1, 2, 3, 4); }
