#version 450
// 40 KiB of u32 workgroup memory and 4 KiB of floats, more than many devices allow; the indices
// into the big array wrap at a marked constant, which the pipeline sets to the array's length.
layout(local_size_x = 64) in;
layout(set = 0, binding = 1) buffer Data {
  uint v[];
} data;
const uint WRAP = 0x7FFE5A3Bu;
shared uint big[10240];
shared float other[1024];
void main() {
  uint i = gl_LocalInvocationID.x;
  big[(i * 160u) % WRAP] = data.v[i];
  other[i] = float(i);
  barrier();
  data.v[i] = big[((i + 1u) * 160u) % WRAP] + uint(other[63u - i]);
}
