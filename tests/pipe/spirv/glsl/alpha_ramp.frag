#version 450
// Green with the ramp as alpha.
layout(location = 0) in vec4 ramp;
layout(location = 0) out vec4 colour;
void main() { colour = vec4(0.0, 1.0, 0.0, ramp.x); }
