#version 450
// Writes the arguments of the indirect count draw: one draw of four vertices, one instance, from
// vertex 0 and instance 0, and a draw count of 1. The frame zeroes them first, so the draw shows
// only when this dispatch ran before it.
layout(local_size_x = 1) in;
layout(set = 0, binding = 6, std430) buffer Args {
  uint words[8];  // 0..3: vertex count, instances, first vertex, first instance; 4: draw count
} args;
void main() {
  args.words[0] = 4u;
  args.words[1] = 1u;
  args.words[2] = 0u;
  args.words[3] = 0u;
  args.words[4] = 1u;
}
