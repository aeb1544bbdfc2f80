#version 450
// The same memory without wrap markers.
layout(local_size_x = 64) in;
layout(set = 0, binding = 1) buffer Data { uint v[]; } data;
shared uint big[10240];
shared float other[1024];
void main() {
  uint i = gl_LocalInvocationID.x;
  big[i * 160u] = data.v[i];
  other[i] = float(i);
  barrier();
  data.v[i] = big[(i + 1u) * 160u % 10240u] + uint(other[63u - i]);
}
