#version 450
// The colour of a task and mesh rectangle (the same at every vertex).
layout(location = 0) in vec4 v_colour;
layout(location = 0) out vec4 o_colour;
void main() {
  o_colour = v_colour;
}
