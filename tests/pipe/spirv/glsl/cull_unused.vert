#version 450
// Eight clip distances and a cull distance that is declared but never written.
out gl_PerVertex {
  vec4 gl_Position;
  float gl_ClipDistance[8];
  float gl_CullDistance[1];
};
layout(location = 0) in vec4 pos;
void main() {
  gl_Position = pos;
  for (int i = 0; i < 8; ++i) gl_ClipDistance[i] = pos[i & 3];
}
