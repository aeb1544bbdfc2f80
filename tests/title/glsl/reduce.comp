#version 450
// Sums each subgroup's values and counts the non-zero ones.
#extension GL_KHR_shader_subgroup_arithmetic : require
#extension GL_KHR_shader_subgroup_ballot : require
layout(local_size_x = 64) in;
layout(set = 0, binding = 1) buffer Data {
  uint v[];
} data;
void main() {
  uint i = gl_GlobalInvocationID.x;
  uint sum = subgroupAdd(data.v[i]);
  uvec4 live = subgroupBallot(data.v[i] != 0u);
  if (subgroupElect()) data.v[i] = sum + subgroupBallotBitCount(live);
}
