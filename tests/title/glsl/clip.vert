#version 450
// Eight clip distances and one cull distance that is declared but never written.
out gl_PerVertex {
  vec4 gl_Position;
  float gl_ClipDistance[8];
  float gl_CullDistance[1];
};
layout(location = 0) in vec4 a_pos;
layout(set = 0, binding = 1) uniform Planes {
  vec4 plane[8];
} planes;
void main() {
  gl_Position = a_pos;
  for (int i = 0; i < 8; ++i) gl_ClipDistance[i] = dot(a_pos, planes.plane[i]);
}
