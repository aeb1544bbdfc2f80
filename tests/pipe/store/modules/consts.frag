#version 450
layout(constant_id = 0) const bool fixed0 = false;
layout(constant_id = 1) const uint value0 = 0;
layout(constant_id = 2) const bool fixed1 = false;
layout(constant_id = 3) const uint value1 = 0;
layout(constant_id = 4) const bool fixed2 = false;
layout(constant_id = 5) const uint value2 = 0;
layout(location = 0) out uvec4 color;
void main() {
  color = uvec4(fixed0 ? value0 : 1u, fixed1 ? value1 : 2u, fixed2 ? value2 : 3u, 0u);
}
