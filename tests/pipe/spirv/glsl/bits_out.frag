#version 450
// Integer values carried in a float output: correct once the output is retyped as unsigned.
layout(location = 0) out vec4 colour;
void main() { colour = uintBitsToFloat(uvec4(7u, 9u, 11u, 13u)); }
