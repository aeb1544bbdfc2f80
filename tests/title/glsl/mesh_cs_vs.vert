#version 450
// Draws what task and mesh programs run as compute produce: vertices of 17 vec4 (272 bytes),
// the position at location 0 and the mesh outputs 0 to 15 at locations 1 to 16.
layout(location = 0) in vec4 a_pos;
layout(location = 1) in vec4 a_out0;
layout(location = 2) in vec4 a_out1;
layout(location = 3) in vec4 a_out2;
layout(location = 4) in vec4 a_out3;
layout(location = 5) in vec4 a_out4;
layout(location = 6) in vec4 a_out5;
layout(location = 7) in vec4 a_out6;
layout(location = 8) in vec4 a_out7;
layout(location = 9) in vec4 a_out8;
layout(location = 10) in vec4 a_out9;
layout(location = 11) in vec4 a_out10;
layout(location = 12) in vec4 a_out11;
layout(location = 13) in vec4 a_out12;
layout(location = 14) in vec4 a_out13;
layout(location = 15) in vec4 a_out14;
layout(location = 16) in vec4 a_out15;
layout(location = 0) out vec4 v_out0;
layout(location = 1) out vec4 v_out1;
layout(location = 2) out vec4 v_out2;
layout(location = 3) out vec4 v_out3;
layout(location = 4) out vec4 v_out4;
layout(location = 5) out vec4 v_out5;
layout(location = 6) out vec4 v_out6;
layout(location = 7) out vec4 v_out7;
layout(location = 8) out vec4 v_out8;
layout(location = 9) out vec4 v_out9;
layout(location = 10) out vec4 v_out10;
layout(location = 11) out vec4 v_out11;
layout(location = 12) out vec4 v_out12;
layout(location = 13) out vec4 v_out13;
layout(location = 14) out vec4 v_out14;
layout(location = 15) out vec4 v_out15;
void main() {
  gl_Position = a_pos;
  v_out0 = a_out0;
  v_out1 = a_out1;
  v_out2 = a_out2;
  v_out3 = a_out3;
  v_out4 = a_out4;
  v_out5 = a_out5;
  v_out6 = a_out6;
  v_out7 = a_out7;
  v_out8 = a_out8;
  v_out9 = a_out9;
  v_out10 = a_out10;
  v_out11 = a_out11;
  v_out12 = a_out12;
  v_out13 = a_out13;
  v_out14 = a_out14;
  v_out15 = a_out15;
}
