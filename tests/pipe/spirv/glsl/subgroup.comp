#version 450
#extension GL_KHR_shader_subgroup_arithmetic : require
layout(local_size_x = 64) in;
layout(set = 0, binding = 1) buffer Data { uint v[]; } data;
void main() { data.v[gl_LocalInvocationID.x] = subgroupAdd(data.v[gl_LocalInvocationID.x]); }
