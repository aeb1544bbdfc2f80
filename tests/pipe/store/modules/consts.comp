#version 450
layout(local_size_x = 1) in;
layout(constant_id = 0) const bool fixed0 = false;
layout(constant_id = 1) const uint value0 = 0;
layout(constant_id = 2) const bool fixed1 = false;
layout(constant_id = 3) const uint value1 = 0;
layout(set = 0, binding = 0) buffer Out { uint r[]; };
void main() {
  r[0] = fixed0 ? value0 : 7u;
  r[1] = fixed1 ? value1 : 9u;
}
