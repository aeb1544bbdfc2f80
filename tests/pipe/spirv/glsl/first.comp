#version 450
// Stores the dispatch's first value, a specialisation constant. GLSL cannot name the constant id
// pipelines use (0x7ff0): the tests move id 1234 there.
layout(local_size_x = 1) in;
layout(constant_id = 1234) const uint first = 0;
layout(set = 0, binding = 1, std430) buffer Out { uint v[]; };
void main() { v[0] = first + 0x100u; }
