#version 450
// Only float workgroup memory, more than many devices allow, and a wrap marker: there is no
// integer array to cut, so the memory cannot be fitted.
layout(local_size_x = 64) in;
layout(set = 0, binding = 1) buffer Data { uint v[]; } data;
const uint WRAP = 0x7FFE5A3Bu;
shared float big[10240];
shared float other[1024];
void main() {
  uint i = gl_LocalInvocationID.x;
  big[(i * 160u) % WRAP] = float(data.v[i]);
  other[i] = float(i);
  barrier();
  data.v[i] = uint(big[((i + 1u) * 160u) % WRAP] + other[63u - i]);
}
